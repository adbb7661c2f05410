# Sourced by scripts/services and scripts/cluster: the run's own CA and the servers' certificate.
# shellcheck shell=bash

# The CA and the servers' certificate in folder $1, made where missing. The keys stay in that folder.
make_certificates() {
    local d=$1
    mkdir -p "$d"
    chmod 700 "$d"
    if [ ! -f "$d/ca.pem" ] || [ ! -f "$d/ca.key" ]; then
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
            -subj "/CN=Lanyue service CA (local)" -keyout "$d/ca.key" -out "$d/ca.pem" 2>/dev/null
        rm -f "$d/server.pem" "$d/server.key"
    fi
    if [ ! -f "$d/server.pem" ] || [ ! -f "$d/server.key" ]; then
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
            -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
        printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$d/server.ext"
        openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 825 \
            -extfile "$d/server.ext" -out "$d/server.pem" 2>/dev/null
        rm -f "$d/server.csr" "$d/server.ext"
    fi
}
