// The dialog calls as data: argument reading, case-blind filter patterns (checked
// with GTK's own matcher) and the extension a typed save name gets.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/dialog_hand_over.h"
#include "shell/dialog_requests.h"

using namespace vtr::shell;
using Json = nlohmann::ordered_json;

TEST(DialogRequests, FilterPatternsIgnoreLetterCase) {
    EXPECT_EQ(case_insensitive_pattern("img"), "*.[iI][mM][gG]");
    EXPECT_EQ(case_insensitive_pattern("e01"), "*.[eE]01");
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_add_pattern(filter, case_insensitive_pattern("img").c_str());
    struct Case {
        const char* name;
        bool shown;
    };
    for (const Case c : {Case{"disk.img", true}, Case{"DISK.IMG", true}, Case{"Disk.Img", true},
                         Case{"disk.img.txt", false}, Case{"diskimg", false}}) {
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = c.name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, c.shown) << c.name;
    }
    g_object_unref(g_object_ref_sink(filter));
}

TEST(DialogRequests, TypedNamesGetTheChosenFiltersExtension) {
    const FileFilter csv{"CSV report", {"csv"}};
    struct Case {
        std::string typed;
        const FileFilter* filter;
        std::string chosen;
    };
    const Case cases[] = {
        {"/home/a/report", &csv, "/home/a/report.csv"},
        {"/home/a/report.json", &csv, "/home/a/report.json"},
        {"/home/a.b/report", &csv, "/home/a.b/report.csv"},
        {"/home/a/.hidden", &csv, "/home/a/.hidden.csv"},
        {"/home/a/report", nullptr, "/home/a/report"},
        {"report", &csv, "report.csv"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_filter_extension(c.typed, c.filter), c.chosen) << c.typed;
}

TEST(DialogRequests, ArgumentsAreCheckedBeforeADialogOpens) {
    auto open = read_open_request(Json::parse(
        R"({"title":"Select a disk image file","directory":false,"defaultPath":null,
            "filters":[{"name":"Disk images","extensions":["img","E01"]}]})"));
    ASSERT_TRUE(open) << open.error();
    EXPECT_EQ(open->title, "Select a disk image file");
    ASSERT_EQ(open->filters.size(), 1u);
    EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"img", "E01"}));
    EXPECT_TRUE(read_open_request(Json::parse(R"({"directory":true})"))->directory);
    EXPECT_FALSE(read_save_request(Json::parse(R"({"directory":true})"))->directory) << "a save picks a file";

    struct Refusal {
        const char* args;
        const char* text;
    };
    const Refusal refusals[] = {
        {R"({"title":5})", "invalid payload for command dialog_open: `title` must be a text"},
        {R"({"directory":"yes"})", "invalid payload for command dialog_open: `directory` must be true or false"},
        {R"({"filters":{}})", "invalid payload for command dialog_open: `filters` must be a list"},
        {R"({"filters":[{"name":"x","extensions":["*"]}]})",
         "invalid payload for command dialog_open: a filter extension must be 1 to 24 letters or digits"},
        {R"({"filters":[{"name":"x","extensions":["a]b"]}]})",
         "invalid payload for command dialog_open: a filter extension must be 1 to 24 letters or digits"},
        {R"({"filters":[{"name":"x"}]})", "invalid payload for command dialog_open: a filter's `extensions` must be a list"},
    };
    for (const auto& r : refusals) {
        auto read = read_open_request(Json::parse(r.args));
        ASSERT_FALSE(read) << r.args;
        EXPECT_EQ(read.error(), r.text);
    }
    auto confirm = read_confirm_request(Json::parse(R"({"title":"Vantrove","message":"Delete?"})"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->message, "Delete?");
    EXPECT_EQ(read_confirm_request(Json::parse(R"({"message":["x"]})")).error(),
              "invalid payload for command dialog_confirm: `message` must be a text");
}

// A dialog that outlives its page: its answer goes to the page loaded since, which
// asks for it (and waits while the dialog is still open), or nowhere when nothing was
// chosen and the page named no purpose.
TEST(DialogRequests, AnswersOfAPageThatIsGoneAreHandedToTheNextPage) {
    const std::string chosen = R"({"ok":true,"value":"/out"})";
    const std::string cancelled = R"({"ok":true,"value":null})";
    const std::string yes = R"({"ok":true,"value":true})";
    const std::string refused = R"({"ok":false,"error":"not a local folder"})";
    const std::string none = R"({"ok":true,"value":null})";
    auto handed = [](const char* title, const char* purpose, Json answer, Json error) {
        return Json({{"ok", true},
                     {"value", {{"title", title}, {"purpose", purpose ? Json(purpose) : Json(nullptr)},
                                {"answer", answer}, {"error", error}}}}).dump();
    };
    struct Case {
        const char* name;
        const char* purpose;
        std::string envelope;
        std::string next_page_gets;
    };
    const Case cases[] = {
        {"a folder for the recovery", "recover", chosen, handed("t", "recover", "/out", nullptr)},
        {"the recovery's dialog cancelled", "recover", cancelled, handed("t", "recover", nullptr, nullptr)},
        {"the recovery's dialog refused", "recover", refused, handed("t", "recover", nullptr, "not a local folder")},
        {"an image chosen", nullptr, chosen, handed("t", nullptr, "/out", nullptr)},
        {"a question answered Yes", nullptr, yes, handed("t", nullptr, true, nullptr)},
        {"an image dialog cancelled", nullptr, cancelled, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogHandOver over;
        const uint64_t ticket = over.opened(0);
        EXPECT_EQ(over.outstanding(1), 1u) << "the new page is told a dialog of the last one is open";
        // The new page asks before the dialog answers: its call waits.
        std::vector<std::string> got;
        over.ask(1, [&](std::string e) { got.push_back(std::move(e)); });
        EXPECT_TRUE(got.empty());
        std::optional<std::string> purpose;
        if (c.purpose) purpose = c.purpose;
        EXPECT_FALSE(over.answered(ticket, 0, 1, "t", purpose, c.envelope)) << "the page that opened it is gone";
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.next_page_gets);
        EXPECT_EQ(over.outstanding(1), 0u);
        over.ask(1, [&](std::string e) { got.push_back(std::move(e)); });
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], none) << "an answer is handed over once";
    }
}

TEST(DialogRequests, AnAnswerForThePageShownNowIsNotHandedOver) {
    DialogHandOver over;
    const uint64_t ticket = over.opened(2);
    EXPECT_EQ(over.outstanding(2), 0u);
    EXPECT_TRUE(over.answered(ticket, 2, 2, "t", std::string("recover"), R"({"ok":true,"value":"/out"})"));
    std::vector<std::string> got;
    over.ask(2, [&](std::string e) { got.push_back(std::move(e)); });
    EXPECT_EQ(got, std::vector<std::string>{R"({"ok":true,"value":null})"});
}

// A page that asked and died in turn gets nothing (into nothing); the answer waits for
// the page after it.
TEST(DialogRequests, AnAnswerSkipsAWaitingCallOfAPageThatIsGone) {
    DialogHandOver over;
    const uint64_t ticket = over.opened(0);
    std::vector<std::string> first, second;
    over.ask(1, [&](std::string e) { first.push_back(std::move(e)); });
    EXPECT_FALSE(over.answered(ticket, 0, 2, "t", std::string("recover"), R"({"ok":true,"value":"/out"})"));
    EXPECT_EQ(first, std::vector<std::string>{R"({"ok":true,"value":null})"});
    EXPECT_EQ(over.outstanding(2), 1u);
    over.ask(2, [&](std::string e) { second.push_back(std::move(e)); });
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].find("\"answer\":\"/out\""), std::string::npos) << second[0];
}

// A call still waiting when the window goes is answered all the same.
TEST(DialogRequests, AWaitingCallIsAnsweredWhenTheWindowGoes) {
    DialogHandOver over;
    over.opened(0);
    std::vector<std::string> got;
    over.ask(1, [&](std::string e) { got.push_back(std::move(e)); });
    EXPECT_TRUE(got.empty());
    over.answer_waiting_calls();
    EXPECT_EQ(got, std::vector<std::string>{R"({"ok":true,"value":null})"});
}
