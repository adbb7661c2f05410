// ServiceTrust: what the service's database and FTP server are checked against.
#pragma once

#include <QString>

// The build decides whether the service must speak TLS (LANYUE_SERVICE_TLS, "required" unless a
// build is made for a service without it); the program folder or the build names the CA.
struct ServiceTrust
{
    enum class Source {
        ProgramFolder, // service-ca.pem beside the program
        BuiltIn, // LANYUE_SERVICE_CA, built into the program
        System, // the system's trusted authorities
        None, // nothing to check against: TLS when offered, unverified
    };
    // Required: TLS, verified against source, before any account is sent. Not required only in a
    // build for a service without TLS that finds no CA: TLS when offered, unverified.
    bool required = true;
    Source source = Source::System;
    // The CA certificates (PEM) of ProgramFolder and BuiltIn; empty for System and None.
    QString caFile;
};

inline constexpr auto kServiceCaFileName = "service-ca.pem";

// The trust for a program in programFolder (with its trailing separator), as this build has it.
ServiceTrust serviceTrust(const QString &programFolder);

// Who vouches for the server in a customer's sentence: "service-ca.pem 中的证书机构" ...
QString trustedAuthorities(const ServiceTrust &trust);

// The system's bundle of trusted authorities (a PEM file), or empty where none is known.
QString systemCaBundle();
QString systemCaFolder();
