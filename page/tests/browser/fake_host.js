// Installed before the page's own script: a stand-in for the program's
// bridge with canned answers. The test drives it through window.__fake,
// which the page itself never touches.
(() => {
  const long_prompt =
    "Rewrite the following text in a polished, professional tone while keeping its meaning, " +
    "its facts and its structure exactly as they are.";
  const state = {
    calls: [],
    handlers: new Map(),
    subscriptions: new Map(),
    next_handler: 1,
    next_event: 1,
    failures: {},
    keys: { openai: "sk-test-0123456789", google: "" },
    config: {
      config_version: 2,
      provider: "openai",
      model: "gpt-4o",
      api_key: null,
      preview_before_paste: true,
      actions: [
        { id: "polish", name: "Polish (Professional)", hotkey: "Ctrl+Alt+P", prompt: long_prompt },
        { id: "grammar", name: "Fix Grammar", hotkey: "Ctrl+Alt+G", prompt: "Fix the grammar." },
        { id: "translate", name: "Translate to English", hotkey: "Ctrl+Alt+T", prompt: "Translate this text to English." },
        { id: "shorten", name: "Shorten", hotkey: "Ctrl+Alt+S", prompt: "Make this text shorter." },
      ],
    },
  };

  // A test can start the page with other settings: ?config=<JSON merged over these>.
  const override = new URLSearchParams(location.search).get("config");
  if (override !== null) Object.assign(state.config, JSON.parse(override));

  function answer(cmd, args) {
    switch (cmd) {
      case "get_config":
        return JSON.parse(JSON.stringify(state.config));
      case "get_api_key":
        return state.keys[args.provider] ?? "";
      case "save_config":
        state.config = args.newConfig;
        return null;
      case "save_api_key":
        state.keys[args.provider] = args.key;
        return null;
      case "perform_paste":
      case "plugin:window|hide":
        return null;
      case "plugin:event|listen": {
        const id = state.next_event++;
        state.subscriptions.set(id, { event: args.event, handler: args.handler });
        return id;
      }
      case "plugin:event|unlisten":
        state.subscriptions.delete(args.eventId);
        return null;
      default:
        throw `unexpected call ${cmd}`;
    }
  }

  window.__RAVELO_IPC__ = {
    invoke(cmd, args) {
      state.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (state.failures[cmd] !== undefined) return Promise.reject(state.failures[cmd]);
      try {
        return Promise.resolve(answer(cmd, args ?? {}));
      } catch (error) {
        return Promise.reject(String(error));
      }
    },
    register(fn) {
      const id = state.next_handler++;
      state.handlers.set(id, fn);
      return id;
    },
    unregister(id) {
      state.handlers.delete(id);
    },
  };

  window.__fake = {
    calls: () => state.calls,
    fail: (cmd, text) => {
      state.failures[cmd] = text;
    },
    emit: (event, payload) => {
      for (const [id, sub] of state.subscriptions) {
        if (sub.event === event) state.handlers.get(sub.handler)?.({ event, id, payload });
      }
    },
  };
})();
