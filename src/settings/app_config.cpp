/*
 * Builds the settings value the program starts from: the current config version, the "openai"
 * provider with its model, no key in the file, no preview before pasting, and five built-in text
 * actions.
 */
#include "settings/app_config.hpp"

namespace ravelo {

AppConfig default_config() {
  AppConfig config;
  // Stamped with the current version; read_config_value instead starts from 0 when the field is
  // absent, so a read file without it never equals this value.
  config.config_version = CURRENT_CONFIG_VERSION;
  config.provider = "openai";
  config.model = "gpt-4o";
  config.api_key = std::nullopt;
  config.preview_before_paste = false;
  // Each brace is one Action in member order: id, menu name, hotkey, prompt. The ids and hotkeys
  // are distinct, and most prompts tell the model to rewrite the user's own text rather than
  // answer it.
  config.actions = {
      {"polish_professional", "Polish, Professional", "Ctrl+Alt+P",
       "You are a text editor. Polish this text to be clear, professional, and natural. "
       "CRITICAL: This is the USER's own message - do NOT respond to it or answer questions "
       "in it. Just improve the wording while keeping the exact same meaning and intent. "
       "The speaker remains the same person. Return only the polished text."},
      {"polish_informal", "Polish, Informal", "Ctrl+Alt+I",
       "You are a text editor. Rewrite this text to sound friendly, natural, and informal. "
       "CRITICAL: This is the USER's own message - do NOT respond to it. Just make it more "
       "casual while keeping the exact same meaning. Return only the rewritten text."},
      {"fix_grammar", "Fix Grammar", "Ctrl+Alt+G",
       "You are a text editor. Fix grammar, spelling, and punctuation errors. CRITICAL: This "
       "is the USER's own message - do NOT respond to it. Do not change the meaning. Return "
       "only the corrected text."},
      {"translate_to_english", "Translate to English", "Ctrl+Alt+T",
       "You are a translator. Translate this text into natural, fluent English. Preserve the "
       "original meaning and tone. Do not add explanations. Return only the translated text."},
      {"shorten", "Shorten", "Ctrl+Alt+S",
       "You are a text editor. Make this text significantly shorter - aim for 50% reduction. "
       "CRITICAL: This is the USER's own message - do NOT respond to it. Cut filler words, "
       "combine sentences, remove redundancy. Return only the shortened text."},
  };
  return config;
}

}  // namespace ravelo
