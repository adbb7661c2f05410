// The client through the service's procedures beside the client through the tables, in one run,
// with the database behind a forwarder at a round trip of 50 ms: a login from the click to every
// tab filled, posting a question to the page shown, a news check; milliseconds and exchanges.
// Run under a display: xvfb-run -a scripts/services run -- build/bench/bench_procedures [runs] [rtt-ms]
#include "bench/link_bench.h"

using namespace linkbench;

namespace {

qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int rtt = argc > 2 ? std::max(2, atoi(argv[2])) : 50;
    std::map<bool, std::vector<Figures>> results;
    for (int run = 0; run < runs; ++run) {
        for (bool procedures : { false, true }) // alternating, so that the machine's noise falls on both
            results[procedures].push_back(runOnce(rtt / 2, procedures));
    }
    const auto column = [&](bool procedures, qint64 Figures::*ms) {
        std::vector<qint64> v;
        for (const Figures &f : results[procedures])
            v.push_back(f.*ms);
        return median(v);
    };
    const auto exchanges = [&](bool procedures, int Figures::*n) { return results[procedures].front().*n; };
    std::printf("median of %d runs at RTT %d ms %18s %18s\n", runs, rtt, "tables", "procedures");
    struct Row
    {
        const char *name;
        qint64 Figures::*ms;
        int Figures::*n;
    };
    const Row rows[] = { { "login click to every tab filled", &Figures::loginMs, &Figures::loginExchanges },
                         { "posting a question to the page shown", &Figures::postMs, &Figures::postExchanges },
                         { "news check", &Figures::newsMs, &Figures::newsExchanges } };
    for (const Row &row : rows)
        std::printf("%-40s %8lld ms %2d %11lld ms %2d\n", row.name, static_cast<long long>(column(false, row.ms)),
                    exchanges(false, row.n), static_cast<long long>(column(true, row.ms)), exchanges(true, row.n));
    std::printf("(ms, then exchanges with the database)\n");
    const auto ratio = [&](qint64 Figures::*ms) {
        return double(column(true, ms)) / double(std::max<qint64>(1, column(false, ms)));
    };
    std::printf("procedures / tables: login %.2f, posting %.2f\n", ratio(&Figures::loginMs), ratio(&Figures::postMs));
    return 0;
}
