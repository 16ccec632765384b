/*
 * Checks run_command_payload directly, text in and envelope text out, then CommandQueue, which
 * takes the same payloads through post and hands each envelope to a callback. The direct tests
 * compare whole envelopes for good, failing and malformed calls. The queue tests fix the order of
 * the replies and what close does to calls still waiting. The callbacks write to locals of the
 * test by reference, so both queue tests end with a close that must report the worker done.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_queue.h"

using namespace vtr::app;

namespace {

// The scanId alone is 64 * 1,048,576 + 1 = 67,108,865 characters, so the call passes 64 MiB
// whatever surrounds it. It is otherwise well-formed JSON with a known name, which leaves size as
// the only ground for refusal.
std::string big_payload() {
    std::string p = "{\"cmd\":\"stop_scan\",\"args\":{\"scanId\":\"";
    p.append((64u << 20) + 1, 'x');
    return p + "\"}}";
}

}  // namespace

TEST(CommandPayload, EveryPayloadGetsOneEnvelope) {
    AppState state;
    struct Case {
        std::string name;
        std::string payload;
        std::string envelope;
    };
    // Envelopes are compared as text, so key order and spacing count too. An error says "(none)"
    // until a text `cmd` has been read: {"cmd":7} gives "(none)", while a bad `args` beside
    // "stop_scan" names stop_scan.
    const Case cases[] = {
        {"success with null", R"({"cmd":"stop_scan","args":{"scanId":"scan-1"}})", R"({"ok":true,"value":null})"},
        {"body error", R"({"cmd":"get_scan_progress","args":{"scanId":"scan-9"}})",
         R"({"ok":false,"error":"Scan result not found: scan-9"})"},
        {"missing argument", R"({"cmd":"list_disk_partitions","args":{}})",
         R"({"ok":false,"error":"command list_disk_partitions missing required key diskId"})"},
        {"absent args read as none", R"({"cmd":"list_disk_partitions"})",
         R"({"ok":false,"error":"command list_disk_partitions missing required key diskId"})"},
        {"unknown name", R"({"cmd":"format_disk","args":{}})", R"({"ok":false,"error":"command format_disk not found"})"},
        {"dialogs are never the dispatcher's", R"({"cmd":"dialog_open","args":{}})",
         R"({"ok":false,"error":"command dialog_open not found"})"},
        {"not JSON", "{cmd:", R"({"ok":false,"error":"invalid payload for command (none): the call is not JSON"})"},
        {"empty", "", R"({"ok":false,"error":"invalid payload for command (none): the call is not JSON"})"},
        {"not an object", "[1,2]",
         R"({"ok":false,"error":"invalid payload for command (none): the call is not a JSON object"})"},
        {"no cmd", R"({"args":{}})", R"({"ok":false,"error":"invalid payload for command (none): `cmd` must be a text"})"},
        {"cmd not text", R"({"cmd":7})", R"({"ok":false,"error":"invalid payload for command (none): `cmd` must be a text"})"},
        {"args not an object", R"({"cmd":"stop_scan","args":"scan-1"})",
         R"({"ok":false,"error":"invalid payload for command stop_scan: `args` must be a JSON object"})"},
        {"args a list", R"({"cmd":"stop_scan","args":["scan-1"]})",
         R"({"ok":false,"error":"invalid payload for command stop_scan: `args` must be a JSON object"})"},
        {"too large", big_payload(),
         R"({"ok":false,"error":"invalid payload for command (none): the call is larger than 64 MiB"})"},
    };
    // One state serves all the cases and no scan is ever started in it: scan-9 is therefore not
    // found, while stopping the equally unknown scan-1 still succeeds with null.
    for (const Case& c : cases) EXPECT_EQ(run_command_payload(state, c.payload), c.envelope) << c.name;
}

TEST(CommandPayload, ErrorTextsWithQuotesStayOneJsonString) {
    AppState state;
    // After the C++ escapes the payload holds the JSON escapes \" and \n, so the id the command
    // sees is a, a quote, b and a real line feed. The error must escape both again.
    const std::string reply = run_command_payload(state, "{\"cmd\":\"get_scan_progress\",\"args\":{\"scanId\":\"a\\\"b\\n\"}}");
    EXPECT_EQ(reply, R"({"ok":false,"error":"Scan result not found: a\"b\n"})");
    const auto parsed = nlohmann::json::parse(reply);
    EXPECT_EQ(parsed.at("error").get<std::string>(), "Scan result not found: a\"b\n");
}

TEST(CommandQueue, AnswersEachCallOnceInArrivalOrder) {
    AppState state;
    auto queue = CommandQueue::start(state);
    ASSERT_TRUE(queue.has_value()) << queue.error();
    std::mutex mutex;
    std::condition_variable all_in;
    std::vector<std::string> replies;
    constexpr int CALLS = 200;
    // Each call asks for a different unknown scan, s0 to s199, so its error text shows which call
    // it answers and a swapped, lost or doubled reply is noticed.
    for (int i = 0; i < CALLS; ++i) {
        (*queue)->post(R"({"cmd":"get_scan_progress","args":{"scanId":"s)" + std::to_string(i) + "\"}}",
                       [&](std::string envelope) {
                           std::lock_guard lock(mutex);
                           replies.push_back(std::move(envelope));
                           all_in.notify_all();
                       });
    }
    {
        std::unique_lock lock(mutex);
        // The predicate is tested under the mutex before any sleep, so replies that all came in
        // earlier are not missed. The time limit only ends a test whose replies never arrive.
        ASSERT_TRUE(all_in.wait_for(lock, std::chrono::minutes(2), [&] { return replies.size() == CALLS; }));
    }
    // From here the replies are read without the mutex, so the worker must be finished with the
    // callbacks first.
    EXPECT_TRUE((*queue)->close(std::chrono::minutes(2)));
    ASSERT_EQ(replies.size(), size_t{CALLS});
    for (int i = 0; i < CALLS; ++i)
        EXPECT_EQ(replies[i], R"({"ok":false,"error":"Scan result not found: s)" + std::to_string(i) + "\"}") << i;
}

TEST(CommandQueue, ClosingAnswersWaitingCallsAndRefusesNewOnes) {
    AppState state;
    auto queue = CommandQueue::start(state);
    ASSERT_TRUE(queue.has_value()) << queue.error();

    // The first call's reply holds the worker until the test lets it go, so the calls
    // behind it are certainly waiting when the queue closes.
    std::promise<void> first_running;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    (*queue)->post(R"({"cmd":"stop_scan","args":{"scanId":"x"}})", [&](std::string) {
        first_running.set_value();
        released.wait();
    });
    // Posting does not wait for the reply, so this is what tells the test that the worker is
    // inside the first callback. A close before that could find the first call still waiting as
    // well.
    first_running.get_future().wait();

    std::vector<std::string> waiting;
    std::mutex mutex;
    for (int i = 0; i < 3; ++i)
        (*queue)->post(R"({"cmd":"stop_scan","args":{"scanId":"x"}})", [&](std::string envelope) {
            std::lock_guard lock(mutex);
            waiting.push_back(std::move(envelope));
        });

    // With the worker blocked, the three envelopes checked next cannot come from it: close itself
    // has them answered by the time it returns, even with no time to wait.
    EXPECT_FALSE((*queue)->close(std::chrono::milliseconds(0)));  // the worker is still inside the first reply
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(waiting, std::vector<std::string>(3, R"({"ok":false,"error":"The window is closing"})"));
    }
    std::string late;
    (*queue)->post(R"({"cmd":"stop_scan","args":{"scanId":"x"}})", [&](std::string envelope) { late = envelope; });
    // Read straight after post and without a lock: a refused call is answered before post returns.
    EXPECT_EQ(late, R"({"ok":false,"error":"The window is closing"})");

    // The worker must be let out of the first reply before the second close, which would otherwise
    // wait out its limit and answer false.
    release.set_value();
    EXPECT_TRUE((*queue)->close(std::chrono::minutes(2)));
}
