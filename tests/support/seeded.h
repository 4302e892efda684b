#pragma once
// What the seeded generators share: the number an environment variable gives
// (a seed to replay, a count of cases), and one random source per seed.
#include <QString>
#include <QtGlobal>

#include <random>
#include <vector>

namespace orvane::test {

inline quint64 env_number(const char* name, quint64 def) {
    bool ok = false;
    const quint64 v = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? v : def;
}

class Rng {
public:
    explicit Rng(quint64 seed) : g_(seed) {}
    int below(int n) { return int(g_() % quint64(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T>
    const T& pick(const std::vector<T>& v) { return v[size_t(below(int(v.size())))]; }

private:
    std::mt19937_64 g_;
};

}  // namespace orvane::test
