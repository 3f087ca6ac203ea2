// The watcher of the local tree as the kernel tells it of changes, and the cut a batch makes
// of the ordinary plan.
#include "sync/local_watch.h"
#include "sync/watch_run.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/inotify.h>

using namespace pelmora;
using namespace pelmora::testing;
namespace fs = std::filesystem;

namespace {

struct TWatched {
    TTempTree tree;
    std::string root = tree.Dir("site");
    TLocalWatch watch;
    TLocalWatch::TChanges got;

    explicit TWatched(const std::vector<std::string>& excludes = {}) {
        tree.File("site/index.html", "x");
        tree.File("site/sub/page.html", "x");
        tree.File("site/skip/inner/a.html", "x");
        TIgnoreRules rules;
        rules.AddDefaults();
        for (const std::string& e : excludes)
            rules.Add(e);
        std::string why;
        EXPECT_TRUE(watch.Start(root, rules, why)) << why;
    }
    // Gathers what arrives until `path` is among it (or a few seconds pass).
    bool SeenAll(const std::set<std::string>& paths) {
        return Eventually(
            [&] {
                const TLocalWatch::TChanges more = watch.Take();
                got.paths.insert(more.paths.begin(), more.paths.end());
                got.lost = got.lost || more.lost;
                got.rulesChanged = got.rulesChanged || more.rulesChanged;
                for (const std::string& p : paths)
                    if (got.paths.count(p) == 0)
                        return false;
                return true;
            },
            10000);
    }
};

} // namespace

TEST(LocalWatch, WritesMovesDeletesAndNewDirectoriesWithTheirContentAreSeen) {
    TWatched w({"skip/"});
    EXPECT_EQ(w.watch.WatchedDirectories(), 2u); // the root and sub; skip is left out
    w.tree.File("site/index.html", "edited");
    fs::rename(w.tree.Path("site/sub/page.html"), w.tree.Path("site/sub/Page Two.html"));
    fs::remove(w.tree.Path("site/skip/inner/a.html"));
    // Made with its content before any watch could be on it: the walk finds the content.
    fs::create_directories(w.tree.Path("site/new/deeper"));
    w.tree.File("site/new/deeper/b.html", "b");
    ASSERT_TRUE(w.SeenAll({"/index.html", "/sub/page.html", "/sub/Page Two.html", "/new"}))
        << w.got.paths.size();
    // A file in the new directory's new directory, written after: watched too.
    ASSERT_TRUE(Eventually([&] { return w.watch.WatchedDirectories() == 4u; }, 10000));
    w.tree.File("site/new/deeper/c.html", "c");
    ASSERT_TRUE(w.SeenAll({"/new/deeper/c.html"}));
    for (const std::string& p : w.got.paths)
        EXPECT_FALSE(p.starts_with("/skip")) << p;
    EXPECT_FALSE(w.got.lost);
}

TEST(LocalWatch, AnOverflowAndTheRootsIgnoreFileAskForAFullRun) {
    TWatched w;
    w.tree.File("site/.pelmoraignore", "*.tmp\n");
    ASSERT_TRUE(Eventually([&] { return w.watch.Pending(); }, 10000));
    TLocalWatch::TChanges c = w.watch.Take();
    EXPECT_TRUE(c.rulesChanged);
    EXPECT_TRUE(c.paths.empty());

    int told = 0;
    w.watch.OnChange = [&] { ++told; };
    alignas(inotify_event) char event[sizeof(inotify_event)] = {};
    inotify_event overflow{};
    overflow.wd = -1;
    overflow.mask = IN_Q_OVERFLOW;
    std::memcpy(event, &overflow, sizeof overflow);
    w.watch.Feed(event, sizeof event);
    EXPECT_EQ(told, 1);
    c = w.watch.Take();
    EXPECT_TRUE(c.lost);
    EXPECT_FALSE(w.watch.Pending());
}

TEST(WatchBatch, ThePlanKeepsOnlyTheChangedPathsAndWhatIsBelowThem) {
    TPlan plan;
    plan.steps = {{TStepKind::Delete, 0, "/old.html"},    {TStepKind::Remove, 1, "/gone"},
                  {TStepKind::Create, 0, "/new"},         {TStepKind::Upload, 1, "/new/a.html"},
                  {TStepKind::Refresh, 2, "/index.html"}, {TStepKind::Upload, 3, "/newer.html"},
                  {TStepKind::Refresh, 4, "/News/x.html"}};
    plan.leftovers = {"/.a.html.pelmora-tmp", "/deep/.b.pelmora-tmp"};
    KeepOnlyPaths(plan, {"/new", "/gone", "/News/x.html"}, {"", "/new"}, false);
    std::vector<std::string> kept;
    for (const TPlanStep& step : plan.steps)
        kept.push_back(step.path);
    // "/newer.html" shares the start of "/new" but is not inside it.
    EXPECT_EQ(kept, (std::vector<std::string>{"/gone", "/new", "/new/a.html", "/News/x.html"}));
    EXPECT_EQ(plan.leftovers, std::vector<std::string>{"/.a.html.pelmora-tmp"});

    // A server that ignores case matches the names as it does.
    plan.steps = {{TStepKind::Refresh, 0, "/Index.HTML"}};
    KeepOnlyPaths(plan, {"/index.html"}, {""}, true);
    EXPECT_EQ(plan.steps.size(), 1u);
    KeepOnlyPaths(plan, {"/index.htm"}, {""}, true);
    EXPECT_TRUE(plan.steps.empty());
}

TEST(WatchBatch, TheDirectoriesReadAreThoseOfTheChangesAndNewDirectoriesThemselves) {
    TTempTree tree;
    tree.Dir("site/made");
    const std::string root = tree.Path("site");
    EXPECT_EQ(DirectoriesToRead({"/a.html", "/made", "/x/y/gone.html", "/gone-dir"}, root),
              (std::set<std::string>{"", "/made", "/x/y"}));
}

TEST(LocalWatch, AFileIsSeenOnceItIsClosedNotWhileItIsWritten) {
    TWatched w;
    {
        std::ofstream f(w.tree.Path("site/big.bin"));
        f << "the first part";
        f.flush();
        // Events come in order: once the later file is seen, the first one's making was too.
        w.tree.File("site/marker.html", "m");
        ASSERT_TRUE(w.SeenAll({"/marker.html"}));
        EXPECT_EQ(w.got.paths.count("/big.bin"), 0u);
    }
    ASSERT_TRUE(w.SeenAll({"/big.bin"}));
}
