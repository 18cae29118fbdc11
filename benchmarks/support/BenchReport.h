#pragma once

// One line per measured figure: printed, and appended as a tab-separated row to the file that
// NEROVA_BENCH_REPORT names, from which scripts/benchmark.sh makes its table. A benchmark's exit
// status says whether every figure it reported met its goal.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace Bench {

// The 1-minute load average, as /proc/loadavg gives it.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

inline std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.3g", value);
    return text;
}

class Report {
public:
    static Report& get() {
        static Report report;
        return report;
    }

    // A figure measured against a reference doing the same work: ratio is how the goal reads it
    // (this server's speed over the reference's, or the reference's time over ours).
    void ratio(const std::string& benchmark, const std::string& figure, double value, const std::string& unit,
               const std::string& reference, double referenceValue, double ratio, double atLeast) {
        add(benchmark, figure, number(value) + " " + unit, reference + " " + number(referenceValue) + " " + unit,
            number(ratio) + "x", ">= " + number(atLeast) + "x", ratio >= atLeast);
    }

    // A figure with a bound of its own (memory, latency); reference says what it is set beside.
    void limit(const std::string& benchmark, const std::string& figure, double value, const std::string& unit,
               double atMost, const std::string& reference = "-") {
        add(benchmark, figure, number(value) + " " + unit, reference, "-", "<= " + number(atMost) + " " + unit, value <= atMost);
    }

    // A figure printed for the record, with no goal.
    void info(const std::string& benchmark, const std::string& figure, double value, const std::string& unit,
              const std::string& reference = "-", double ratio = -1) {
        add(benchmark, figure, number(value) + " " + unit, reference, ratio < 0 ? "-" : number(ratio) + "x", "-", true);
    }

    bool allMet() const { return m_allMet; }
    // What main returns.
    int exitStatus() const { return m_allMet ? 0 : 1; }

private:
    void add(const std::string& benchmark, const std::string& figure, const std::string& value, const std::string& reference,
             const std::string& ratio, const std::string& goal, bool met) {
        if (!met) m_allMet = false;
        const std::string load = loadAverage();
        std::cout << "RESULT " << benchmark << " | " << figure << " | " << value << " | " << reference << " | " << ratio << " | "
                  << goal << " | " << (met ? "met" : "MISSED") << " | load " << load << std::endl;
        const char* file = std::getenv("NEROVA_BENCH_REPORT");
        if (!file || !*file) return;
        std::ofstream out(file, std::ios::app);
        out << benchmark << '\t' << figure << '\t' << value << '\t' << reference << '\t' << ratio << '\t' << goal << '\t'
            << (met ? "met" : "missed") << '\t' << load << '\n';
    }

    bool m_allMet = true;
};

} // namespace Bench
