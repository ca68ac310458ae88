#include "ai/rewrite.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "ai/charset.hpp"
#include "ai/endpoints.hpp"
#include "ai/http_client.hpp"
#include "ai/json_reader.hpp"
#include "ai/url_parts.hpp"
#include "common/diag.hpp"
#include "common/unicode.hpp"

namespace ravelo::ai {
namespace {

using nlohmann::json;

json* member(json* value, const char* key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

json* first(json* value) {
  if (value == nullptr || !value->is_array() || value->empty()) return nullptr;
  return &value->front();
}

// What both providers share: send, then either the error body as text or the
// answer as one JSON value, from which `extract` takes the text.
template <typename Extract>
RewriteResult exchange(HttpRequest request, const Endpoints& endpoints, std::string_view api_error_prefix,
                       Extract extract, std::string_view shape_failure) {
  HttpResult sent = http_post(std::move(request), endpoints);
  if (!sent) return std::unexpected("Request failed: " + sent.error());
  HttpResponse& response = *sent;

  if (response.status < 200 || response.status > 299) {
    std::string text =
        response.body_error ? std::string() : decode_body_text(response.body, response.content_type);
    return std::unexpected(std::string(api_error_prefix) + text);
  }
  if (response.body_error) return std::unexpected("Parse error: " + *response.body_error);

  std::expected<json, std::string> parsed = parse_json_document(std::move(response.body));
  if (!parsed) return std::unexpected("Parse error: " + parsed.error());
  json& answer = *parsed;

  json* found = extract(&answer);
  if (found == nullptr || !found->is_string()) return std::unexpected(std::string(shape_failure));
  return std::move(found->get_ref<std::string&>());
}

// Failures are values here: not even an allocation failure escapes.
template <typename Call>
RewriteResult without_exceptions(Call call) {
  try {
    return call();
  } catch (const std::exception&) {
    return std::unexpected("Request failed: out of memory");
  }
}

RewriteResult openai_request(std::string_view api_key, std::string_view model, std::string_view prompt,
                             std::string_view text, TextSent& text_sent) {
  HttpRequest request;
  request.body_sent = std::move(text_sent);
  const Endpoints endpoints = current_endpoints();
  request.url = endpoints.openai_base + "/v1/chat/completions";
  // Escaped while it is sent rather than written through a JSON document,
  // which would copy the whole selection twice more; same bytes as the
  // compact writer (keys sorted, members in that order).
  const std::string temperature = json(OPENAI_TEMPERATURE).dump();
  request.body = {{R"({"messages":[{"content":")"},
                  {prompt, true},
                  {R"(","role":"system"},{"content":")"},
                  {text, true},
                  {R"(","role":"user"}],"model":")"},
                  {model, true},
                  {R"(","temperature":)"},
                  {temperature},
                  {"}"}};
  request.headers.push_back({"Authorization", "Bearer " + std::string(api_key), true});
  request.headers.push_back({"Content-Type", "application/json", false});

  debug_line("Sending request to OpenAI model: " + std::string(model));
  return exchange(
      std::move(request), endpoints, "OpenAI API Error: ",
      [](json* answer) { return member(member(first(member(answer, "choices")), "message"), "content"); },
      "Failed to parse OpenAI response");
}

RewriteResult gemini_request(std::string_view api_key, std::string_view model, std::string_view prompt,
                             std::string_view text, TextSent& text_sent) {
  HttpRequest request;
  request.body_sent = std::move(text_sent);
  const Endpoints endpoints = current_endpoints();
  request.url = endpoints.gemini_base + gemini_request_target(model);
  // The one part's text is the prompt, two line feeds and the selection.
  request.body = {
      {R"({"contents":[{"parts":[{"text":")"}, {prompt, true}, {R"(\n\n)"}, {text, true}, {R"("}]}]})"}};
  // In a header rather than the address, so that no proxy or server log of
  // addresses holds it; cleaned the way the address parser used to clean it.
  request.headers.push_back({"x-goog-api-key", url_standard_clean(api_key), true});
  request.headers.push_back({"Content-Type", "application/json", false});

  debug_line("Sending request to Google Gemini model: " + std::string(model));
  return exchange(
      std::move(request), endpoints, "Google API Error: ",
      [](json* answer) {
        return member(first(member(member(first(member(answer, "candidates")), "content"), "parts")), "text");
      },
      "Failed to parse Google Gemini response");
}

}  // namespace

RewriteResult call_openai(std::string_view api_key, std::string_view model, std::string_view prompt,
                          std::string_view text, TextSent text_sent) {
  return without_exceptions([&] { return openai_request(api_key, model, prompt, text, text_sent); });
}

RewriteResult call_gemini(std::string_view api_key, std::string_view model, std::string_view prompt,
                          std::string_view text, TextSent text_sent) {
  return without_exceptions([&] { return gemini_request(api_key, model, prompt, text, text_sent); });
}

RewriteResult call_gemini_with_fallback(std::string_view api_key, std::string_view model,
                                        std::string_view prompt, std::string_view text, TextSent text_sent) {
  // A quota failure sends the text again, so only a call that cannot retry
  // may let it go.
  const bool last = model == GEMINI_FALLBACK_MODEL;
  RewriteResult result = call_gemini(api_key, model, prompt, text, last ? std::move(text_sent) : TextSent());
  if (result) return result;
  const std::string& message = result.error();
  const bool quota = std::ranges::any_of(QUOTA_ERROR_MARKERS, [&](std::string_view marker) {
    return message.find(marker) != std::string::npos;
  });
  if (!quota || model == GEMINI_FALLBACK_MODEL) return result;

  debug_line("Quota exceeded for " + std::string(model) + ". Falling back to " +
             std::string(GEMINI_FALLBACK_MODEL) + ".");
  result = RewriteResult();
  return call_gemini(api_key, GEMINI_FALLBACK_MODEL, prompt, text, std::move(text_sent));
}

RewriteResult rewrite_text(std::string_view provider, std::string_view api_key, std::string_view model,
                           std::string_view prompt, std::string_view text, TextSent text_sent) {
  std::string name;
  try {
    name = to_lower(provider);
  } catch (const std::exception&) {
    return std::unexpected("Request failed: out of memory");
  }
  const bool gemini = name == "google" || name == "gemini";
  if (gemini) {
    return call_gemini_with_fallback(api_key, model.empty() ? DEFAULT_GEMINI_MODEL : model, prompt, text,
                                     std::move(text_sent));
  }
  return call_openai(api_key, model.empty() ? DEFAULT_OPENAI_MODEL : model, prompt, text,
                     std::move(text_sent));
}

}  // namespace ravelo::ai
