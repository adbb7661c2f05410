// The client over a real link: a login, posting a question, a news check and the start-up with the
// database (and the web server) behind a forwarder that delays every byte, at a round trip of 0 and
// 50 ms side by side; milliseconds and the exchanges with the database of each.
// Run under a display: xvfb-run -a scripts/services run -- build/bench/bench_link [runs] [rtt-ms]
#include "bench/link_bench.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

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
    std::map<int, std::vector<Figures>> results;
    for (int run = 0; run < runs; ++run) {
        for (int r : { 0, rtt }) // alternating, so that the machine's noise falls on both
            results[r].push_back(runOnce(r / 2));
    }
    const auto column = [&](int r, qint64 Figures::*ms) {
        std::vector<qint64> v;
        for (const Figures &f : results[r])
            v.push_back(f.*ms);
        return median(v);
    };
    const auto exchanges = [&](int r, int Figures::*n) { return results[r].front().*n; };
    std::printf("%-40s %14s %14s\n", "median of runs", "RTT 0 ms", "RTT 50 ms");
    struct Row
    {
        const char *name;
        qint64 Figures::*ms;
        int Figures::*n;
    };
    const Row rows[] = { { "connection made (data module created)", &Figures::connectMs, &Figures::connectExchanges },
                         { "main window created (web server too)", &Figures::startMs, &Figures::startExchanges },
                         { "login click to every tab filled", &Figures::loginMs, &Figures::loginExchanges },
                         { "posting a question to the page shown", &Figures::postMs, &Figures::postExchanges },
                         { "news check", &Figures::newsMs, &Figures::newsExchanges } };
    for (const Row &row : rows) {
        std::printf("%-40s %8lld ms %2d %8lld ms %2d\n", row.name, static_cast<long long>(column(0, row.ms)),
                    exchanges(0, row.n), static_cast<long long>(column(rtt, row.ms)), exchanges(rtt, row.n));
    }
    std::printf("(ms, then exchanges with the database)\n");
    std::printf("login at RTT %d ms / at RTT 0: %.2f\n", rtt,
                double(column(rtt, &Figures::loginMs)) / double(std::max<qint64>(1, column(0, &Figures::loginMs))));
    return 0;
}
