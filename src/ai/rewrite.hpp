#pragma once

#include <array>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace ravelo::ai {

// The answer text, or a finished message meant for the user.
using RewriteResult = std::expected<std::string, std::string>;

inline constexpr std::string_view DEFAULT_OPENAI_MODEL = "gpt-4o-mini";
inline constexpr std::string_view DEFAULT_GEMINI_MODEL = "gemini-2.5-flash";
inline constexpr std::string_view GEMINI_FALLBACK_MODEL = "gemini-2.5-flash";
// Tested in this order, case-sensitive, anywhere in a failure message.
inline constexpr std::array<std::string_view, 2> QUOTA_ERROR_MARKERS = {"RESOURCE_EXHAUSTED", "429"};
inline constexpr double OPENAI_TEMPERATURE = 0.7;

// Called at most once, on the calling thread, as soon as no request of the
// call can need the text any more: the last request that may carry it has
// sent it whole and its answer has begun to arrive. The caller may free the
// text then, so that a large selection need not stay beside its answer.
// Must not throw.
using TextSent = std::function<void()>;

// Chooses the provider (Gemini only for "google" or "gemini" after Unicode
// lower-casing, OpenAI for everything else), puts in the provider's default
// model when the model is empty, and runs the request. Blocking: returns once
// every request of the call has ended (at most two, one after the other). The
// caller runs it on a worker thread of its own. Keeps no state between calls
// and throws nothing; no message holds the request address or the key.
RewriteResult rewrite_text(std::string_view provider, std::string_view api_key, std::string_view model,
                           std::string_view prompt, std::string_view text, TextSent text_sent = {});

// One chat-completions request: the prompt as the system message, the text as
// the user message.
RewriteResult call_openai(std::string_view api_key, std::string_view model, std::string_view prompt,
                          std::string_view text, TextSent text_sent = {});

// One generateContent request with "<prompt>\n\n<text>" as its only part.
RewriteResult call_gemini(std::string_view api_key, std::string_view model, std::string_view prompt,
                          std::string_view text, TextSent text_sent = {});

// call_gemini, and after a quota failure on any model but
// GEMINI_FALLBACK_MODEL one more call on that model, whose result it returns.
RewriteResult call_gemini_with_fallback(std::string_view api_key, std::string_view model,
                                        std::string_view prompt, std::string_view text,
                                        TextSent text_sent = {});

}  // namespace ravelo::ai
