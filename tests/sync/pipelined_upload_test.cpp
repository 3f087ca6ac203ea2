// Uploads whose commands go out together once the session has seen each kind work: EPSV
// with STOR, and a file's time with the rename after it. Each reply is still taken as it
// is when the commands go one at a time, and a server that does not keep commands sent
// together apart gets them one at a time.
#include "sync/sync_core.h"
#include "sync/temporary_names.h"
#include "tests/support/ftp_script_server.h"
#include "tests/support/local_settings.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace pelmora;
using namespace pelmora::testing;

namespace {

using TStrings = std::vector<std::string>;
using TFiles = std::map<std::string, std::string>;

// Three pages the server holds older copies of, refreshed on one passive session.
class TPipelinedForm : public TRecordedEngine {
public:
    TPipelinedForm(TFtpScriptServer& server, const TTempTree& tree) {
        options.timeoutMs = 5000;
        options.localRoot = tree.Path();
        options.remoteRoot = "/www";
        options.mayDelete = false;
        options.connections = 1;
        TConnectionSettings settings = LocalServer(server.Port());
        settings.dataMode = TDataMode::Passive;
        LogIn(settings, 5000);
        localScan.complete = true;
        for (const char* name : {"a.html", "b.html", "c.html"}) {
            Add(localList, localTree, name, 43831.5, 8); // 2020-01-01 12:00 UTC
            Add(remoteList, remoteTree, name, 43466.5, 1);
        }
    }
    void Update() {
        AnalyseLists();
        UpdateRemote();
    }
    int Traced(const std::string& start) const {
        return static_cast<int>(std::count_if(view.traces.begin(), view.traces.end(),
                                              [&](const auto& t) { return t.starts_with(start); }));
    }

private:
    void Add(TStringList& list, TTreeModel& tree, const char* name, double date, long long size) {
        auto* d = new TDetail;
        d->kind = kindFile;
        d->name = name;
        d->size = size;
        d->date = date;
        d->time = ExactTime(date);
        AddEntry(list, tree, d, TTreeModel::NoNode);
    }
};

// Each temporary name written as TMP.
std::string Plain(std::string c) {
    const size_t slash = c.rfind('/');
    if (slash != std::string::npos && IsTemporaryName(c.substr(slash + 1)))
        c = c.substr(0, slash + 1) + "TMP";
    return c;
}

bool Changes(const std::string& c) {
    return c.starts_with("STOR ") || c.starts_with("DELE ") || c.starts_with("RNFR ") ||
           c.starts_with("RNTO ") || c.starts_with("MFMT ");
}

TStrings ChangesOf(const TStrings& commands) {
    TStrings out;
    for (const std::string& c : commands)
        if (Changes(c))
            out.push_back(Plain(c));
    return out;
}

TStrings Refresh(const std::string& name, bool timed = true) {
    TStrings out{"STOR /www/TMP"};
    if (timed)
        out.push_back("MFMT 20200101120000 /www/TMP");
    out.push_back("RNFR /www/TMP");
    out.push_back("RNTO /www/" + name);
    return out;
}

TStrings Join(std::initializer_list<TStrings> parts) {
    TStrings out;
    for (const TStrings& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

const TFiles allNew{
    {"/www/a.html", "new a..."}, {"/www/b.html", "new b..."}, {"/www/c.html", "new c..."}};

struct TServerSetup {
    TTempTree tree;
    TFtpScriptServer server;
    TServerSetup() {
        for (const char* name : {"a", "b", "c"})
            tree.File(std::string(name) + ".html", std::string("new ") + name + "...");
        server.AcceptPassive();
        server.On("FEAT").Lines({"211-Features:", " MFMT", " EPSV", "211 End"});
        server.On("MFMT").Reply("213 Modify=20200101120000");
    }
};

} // namespace

// The first file finds out what the server takes, one command at a time; from the second
// on, STOR goes with its EPSV and RNFR and RNTO with the time.
TEST(PipelinedUpload, AfterTheFirstFileTheCommandsGoTogetherAndEndAlike) {
    TServerSetup s;
    TPipelinedForm form(s.server, s.tree);
    form.Update();
    EXPECT_EQ(ChangesOf(s.server.Commands()),
              Join({Refresh("a.html"), Refresh("b.html"), Refresh("c.html")}));
    EXPECT_EQ(ChangesOf(s.server.CommandsSentAhead()),
              (TStrings{"STOR /www/TMP", "RNFR /www/TMP", "RNTO /www/b.html", "STOR /www/TMP",
                        "RNFR /www/TMP", "RNTO /www/c.html"}));
    EXPECT_EQ(s.server.Stored(), allNew);
    EXPECT_FALSE(form.updateFailed) << form.view.statuses.back();
    EXPECT_EQ(form.view.statuses.back(), "Remote Site Update Complete");
}

// A refusal among the commands sent together is taken as the same refusal alone: the time
// the file's own, a refused RNFR making RNTO's answer (a success here) moot, and a name
// that exists sending the rename down the path that never leaves the page missing.
TEST(PipelinedUpload, ARefusalAmongTheCommandsSentTogetherIsTakenAsAlone) {
    struct TRow {
        const char* what;
        std::function<void(TFtpScriptServer&)> script;
        TStrings changes;
        TFiles stored;
        const char* failure; // the run's first failure; "" for none
        int timesKept = 0;   // files whose time the server kept
    };
    const TRow rows[] = {
        {"a refused time",
         [](auto& s) {
             s.On("MFMT").Reply("550 Not here");
             s.On("MFMT").Uses(1).Reply("213 Modify=20200101120000");
         },
         Join({Refresh("a.html"), Refresh("b.html"), Refresh("c.html")}), allNew, "", 2},
        {"a refused RNFR",
         [](auto& s) {
             s.On("RNFR").Uses(1).Reply("550 No such file");
             s.On("RNFR").Uses(1).Reply("350 Ready for RNTO");
         },
         Join({Refresh("a.html"), Refresh("b.html"), {"DELE /www/TMP"}, Refresh("c.html")}),
         {{"/www/a.html", "new a..."}, {"/www/c.html", "new c..."}},
         "Could not upload: /b.html (550 No such file)"},
        {"RNTO refused as the name exists",
         [](auto& s) {
             s.On("RNTO").Uses(1).Reply("553 File exists");
             s.On("RNTO").Uses(1).Reply("250 Renamed");
         },
         Join({Refresh("a.html"),
               Refresh("b.html"),
               {"DELE /www/b.html", "RNFR /www/TMP", "RNTO /www/b.html"},
               Refresh("c.html")}),
         allNew, ""},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        TServerSetup s;
        row.script(s.server);
        TPipelinedForm form(s.server, s.tree);
        form.Update();
        EXPECT_EQ(ChangesOf(s.server.Commands()), row.changes);
        EXPECT_EQ(s.server.Stored(), row.stored);
        EXPECT_EQ(form.updateFailures.empty() ? "" : form.updateFailures.front(), row.failure);
        EXPECT_EQ(form.Traced("The server kept its own time"), row.timesKept);
        // Every file after the first went with its commands together.
        EXPECT_FALSE(s.server.CommandsSentAhead().empty());
    }
}

// A server that answers a command sent ahead as out of sequence did not do it: the
// command goes again alone, and every later one too.
TEST(PipelinedUpload, AServerThatCannotTakeCommandsTogetherGetsThemOneAtATime) {
    struct TRow {
        const char* what;
        std::function<void(TFtpScriptServer&)> script;
        TStrings changes;
    };
    const TRow rows[] = {
        {"STOR sent with EPSV",
         [](auto& s) {
             s.On("STOR")
                 .Preliminary({"150 Opening data connection"})
                 .Reply("226 Transfer complete")
                 .AheadReply("503 Bad sequence of commands");
         },
         Join({Refresh("a.html"), {"STOR /www/TMP"}, Refresh("b.html"), Refresh("c.html")})},
        {"RNTO sent with RNFR",
         [](auto& s) {
             s.On("RNTO").Reply("250 Renamed").AheadReply("503 Bad sequence of commands");
         },
         Join({Refresh("a.html"),
               Refresh("b.html"),
               {"RNFR /www/TMP", "RNTO /www/b.html"},
               Refresh("c.html")})},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        TServerSetup s;
        row.script(s.server);
        TPipelinedForm form(s.server, s.tree);
        form.Update();
        EXPECT_EQ(ChangesOf(s.server.Commands()), row.changes);
        EXPECT_EQ(s.server.Stored(), allNew);
        EXPECT_FALSE(form.updateFailed) << form.view.statuses.back();
        // Only the second file's commands went ahead, the refused one among them.
        const TStrings ahead = ChangesOf(s.server.CommandsSentAhead());
        EXPECT_TRUE(std::none_of(ahead.begin(), ahead.end(),
                                 [](const std::string& c) { return c.ends_with("c.html"); }));
    }
}

// The connection goes after the time, before the rename's answer: the item fails, and
// nothing of the server's pages was deleted.
TEST(PipelinedUpload, AConnectionLostAmongTheCommandsSentTogetherFailsTheItemOnly) {
    TServerSetup s;
    s.server.On("RNFR").Uses(1).CloseControl(TFtpRule::CloseBeforeReply);
    s.server.On("RNFR").Uses(1).Reply("350 Ready for RNTO");
    TPipelinedForm form(s.server, s.tree);
    form.Update();
    const TStrings changes = ChangesOf(s.server.Commands());
    EXPECT_EQ(TStrings(changes.begin(), changes.begin() + 4), Refresh("a.html"));
    EXPECT_TRUE(std::none_of(changes.begin(), changes.end(), [](const std::string& c) {
        return c.starts_with("DELE ") && !c.ends_with("TMP");
    }));
    EXPECT_EQ(s.server.Stored().count("/www/b.html"), 0U);
    EXPECT_TRUE(form.updateFailed);
    ASSERT_FALSE(form.updateFailures.empty());
    EXPECT_TRUE(form.updateFailures.front().starts_with("Could not give /b.html its time"))
        << form.updateFailures.front();
}
