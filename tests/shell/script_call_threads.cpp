/*
 * Defines WebKitGTK and JavaScriptCore functions under their own names, so that calls bound to
 * these definitions are recorded before they go on to the library. Each wrapper looks up the next
 * definition of its symbol once, notes the call, then forwards its arguments unchanged. The record
 * is shared by all threads under one mutex, and tests read or clear it through the two functions
 * outside the extern "C" block.
 */
#include "shell/script_call_threads.h"

#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <thread>

namespace vtr::test {

namespace {

// Static initialisation runs on the thread that runs the tests and the window.
const std::thread::id window_thread = std::this_thread::get_id();

std::mutex mutex;
ScriptCalls calls;

// The lock ends with this function, before the wrapper forwards, so a library function that calls
// another wrapped one cannot deadlock.
void note(const char* name, long ScriptCalls::*count = nullptr) {
    std::lock_guard lock(mutex);
    // One entry per call, so a name repeats if its function is called off the window's thread
    // again.
    if (std::this_thread::get_id() != window_thread) calls.off_window_thread.emplace_back(name);
    // Null means the call is not counted; applying a null member pointer would be undefined.
    if (count) ++(calls.*count);
}

template <typename F>
F real(const char* name) {
    // RTLD_NEXT searches after the object holding this code; a plain lookup could find the wrapper
    // itself and recurse without end.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

ScriptCalls script_calls() {
    // The copy is made under the lock, so the caller gets one consistent moment.
    std::lock_guard lock(mutex);
    return calls;
}

void reset_script_calls() {
    std::lock_guard lock(mutex);
    calls = {};
}

}  // namespace vtr::test

using vtr::test::note;
using vtr::test::real;
using vtr::test::ScriptCalls;

extern "C" {

WebKitScriptMessageReply* webkit_script_message_reply_ref(WebKitScriptMessageReply* reply) {
    // With C linkage, __func__ is exactly the symbol's name, so renaming a wrapper changes what is
    // looked up.
    static const auto next = real<decltype(&webkit_script_message_reply_ref)>(__func__);
    note(__func__, &ScriptCalls::reply_refs);
    return next(reply);
}

void webkit_script_message_reply_unref(WebKitScriptMessageReply* reply) {
    static const auto next = real<decltype(&webkit_script_message_reply_unref)>(__func__);
    // Counted before the real unref runs: equal counts show that each has been entered, not that
    // it has returned.
    note(__func__, &ScriptCalls::reply_unrefs);
    next(reply);
}

void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
    static const auto next = real<decltype(&webkit_script_message_reply_return_value)>(__func__);
    note(__func__);
    next(reply, value);
}

void webkit_script_message_reply_return_error_message(WebKitScriptMessageReply* reply, const char* message) {
    static const auto next = real<decltype(&webkit_script_message_reply_return_error_message)>(__func__);
    note(__func__);
    next(reply, message);
}

JSCContext* jsc_value_get_context(JSCValue* value) {
    static const auto next = real<decltype(&jsc_value_get_context)>(__func__);
    note(__func__);
    return next(value);
}

gboolean jsc_value_is_string(JSCValue* value) {
    static const auto next = real<decltype(&jsc_value_is_string)>(__func__);
    note(__func__);
    return next(value);
}

GBytes* jsc_value_to_string_as_bytes(JSCValue* value) {
    static const auto next = real<decltype(&jsc_value_to_string_as_bytes)>(__func__);
    note(__func__);
    return next(value);
}

JSCValue* jsc_value_new_string_from_bytes(JSCContext* context, GBytes* bytes) {
    static const auto next = real<decltype(&jsc_value_new_string_from_bytes)>(__func__);
    note(__func__);
    return next(context, bytes);
}

}  // extern "C"
