#pragma once
// The splits a test of a walk in parts runs against its one-thread answer: every
// thread count from 2 to 8, and threads refused or failing (by their index within
// a run of the task helper). Each case installs its split and seam for its scope.
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "parallel/list_walk.h"
#include "parallel/tasks.h"

namespace vtr::test {

struct SplitCase {
    size_t threads;
    std::set<size_t> refused, thrown;

    std::string name() const {
        return std::to_string(threads) + " threads, " + std::to_string(refused.size()) + " refused, " +
               std::to_string(thrown.size()) + " failing";
    }
};

inline std::vector<SplitCase> split_cases() {
    return {{2, {}, {}}, {3, {}, {}}, {4, {}, {}}, {5, {}, {}},     {6, {}, {}},
            {7, {}, {}}, {8, {}, {}}, {4, {1}, {}}, {4, {}, {2}}, {8, {0, 2, 4}, {1, 3, 5}}};
}

// The split (parts of a single item allowed) and the seam of one case.
class ScopedSplitCase {
public:
    explicit ScopedSplitCase(const SplitCase& c)
        : split_(WalkSplit{c.threads, 1}),
          seam_(TaskSeam{[refused = c.refused](size_t i) { return refused.count(i) != 0; },
                         [thrown = c.thrown](size_t i) { return thrown.count(i) != 0; }}) {}

private:
    ScopedWalkSplit split_;
    ScopedTaskSeam seam_;
};

}  // namespace vtr::test
