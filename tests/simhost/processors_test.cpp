// The processors a process may use: its control groups' CPU quotas, read from a made-up
// control-group tree, and the affinity the tool's --threads 0 starts from.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sched.h>
#endif

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "simhost/core/platform.h"
#include "simhost/simhost.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The temporary directory stands in for the control-group mount point, so the limits come from
// files each case lays out and not from the machine running the test.
class CgroupQuota : public ambrell_test::TempDirTest {
protected:
    // Takes a path relative to the tree's root. The parent directories come first because an
    // ofstream creates none, and the temporary stream closes at the end of its statement, so the
    // text is on disk before anything reads it.
    void File(const std::string& path, const std::string& text) {
        fs::create_directories((dir_ / path).parent_path());
        std::ofstream(dir_ / path) << text;
    }
};

// A quota is divided by its period and rounded up: 150000 / 100000 is 1.5 and gives 2, while 25000
// / 100000 gives 1. Where several limits apply, the smallest wins: 8 for app/job under 4 for app
// gives 4.
TEST_F(CgroupQuota, TheSmallestQuotaOfTheGroupAndThoseAboveItRoundedUp) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        // Text in the form of /proc/self/cgroup, hierarchy:controllers:path, which says where
        // below the root the quota files are looked for.
        const char* proc_cgroup;
        int processors;  // 0: no limit
    } cases[] = {
        {"v2 without a quota", {{"cpu.max", "max 100000\n"}}, "0::/\n", 0},
        {"v2, one and a half processors", {{"cpu.max", "150000 100000\n"}}, "0::/\n", 2},
        {"v2, a quarter", {{"cpu.max", "25000 100000\n"}}, "0::/\n", 1},
        {"v2, exactly three", {{"cpu.max", "300000 100000\n"}}, "0::/\n", 3},
        {"v2, the group's own",
         {{"app/job/cpu.max", "200000 100000\n"}, {"cpu.max", "max 100000\n"}},
         "0::/app/job\n",
         2},
        {"v2, a parent's smaller quota",
         {{"app/job/cpu.max", "800000 100000\n"}, {"app/cpu.max", "400000 100000\n"}},
         "0::/app/job\n",
         4},
        {"v2, another group's quota is not ours", {{"other/cpu.max", "100000 100000\n"}}, "0::/app\n", 0},
        {"v1 cpu,cpuacct",
         {{"cpu,cpuacct/cpu.cfs_quota_us", "250000\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         "4:memory:/x\n3:cpu,cpuacct:/\n",
         3},
        {"v1 cpu, nested",
         {{"cpu/a/cpu.cfs_quota_us", "50000\n"}, {"cpu/a/cpu.cfs_period_us", "100000\n"}},
         "1:cpu:/a\n",
         1},
        {"v1 without a quota",
         {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         "1:cpu:/\n",
         0},
        {"v1 and v2 side by side: the smaller",
         {{"cpu/cpu.cfs_quota_us", "600000\n"},
          {"cpu/cpu.cfs_period_us", "100000\n"},
          {"unified/cpu.max", "200000 100000\n"}},
         "1:cpu:/\n0::/\n",
         2},
        {"a controller list without cpu",
         {{"cpuacct/cpu.cfs_quota_us", "100000\n"}, {"cpuacct/cpu.cfs_period_us", "100000\n"}},
         "2:cpuacct:/\n",
         0},
        {"no groups at all", {}, "", 0},
        {"unreadable values", {{"cpu.max", "lots 100000\n"}}, "0::/\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty tree. The app/cpu.max of the parent's-quota case, left in
        // place, would give the next case, whose group is /app, 4 instead of no limit.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const auto& [path, text] : c.files) File(path, text);
        EXPECT_EQ(simhost::CgroupProcessorLimit(dir_.string(), c.proc_cgroup), c.processors);
    }
}

#if !defined(_WIN32)
TEST(UsableProcessors, FollowTheAffinityAndAreTheHostsThreadsForZero) {
    // The affinity of this thread (what a new process started from it inherits), narrowed to
    // one processor and then put back.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    // The lowest processor in the saved set, which need not be 0: a mask holding no processor this
    // thread may use would be refused.
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    // Both values are taken while the mask is narrow and compared once it is back.
    const int narrowed = simhost::UsableProcessors();
    int host_threads = 0;
    {
        simhost::Host host;
        host.set_threads(0);
        host_threads = host.threads();
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    // One whatever the quota, since a quota rounds up to at least 1.
    EXPECT_EQ(narrowed, 1);
    EXPECT_EQ(host_threads, 1);
    {
        simhost::Host host;
        host.set_threads(0);
        EXPECT_EQ(host.threads(), simhost::UsableProcessors());
        // An explicit count is kept as given, even above the usable number.
        host.set_threads(3);
        EXPECT_EQ(host.threads(), 3);
    }
    // With every processor of the saved set, no fewer than the affinity and quota allow.
    const int limit = simhost::CgroupProcessorLimit("/sys/fs/cgroup", ambrell_test::Slurp("/proc/self/cgroup"));
    const int all = CPU_COUNT(&saved);
    // A limit of 0 means no quota, so it must stay out of the minimum: 8 processors give 8 with
    // limit 0, and 2 with limit 2.
    EXPECT_EQ(simhost::UsableProcessors(), limit > 0 ? std::min(all, limit) : all);
}
#endif

TEST(UsableProcessors, NoMoreThanTheMachineHasAndAtLeastOne) {
    const int n = simhost::UsableProcessors();
    EXPECT_GE(n, 1);
    // The standard lets this be 0 when the count is unknown; the upper bound is then skipped.
    const unsigned machine = std::thread::hardware_concurrency();
    if (machine > 0) {
        EXPECT_LE(n, static_cast<int>(machine));
    }
}

}  // namespace
