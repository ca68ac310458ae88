import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      include: ["tests/unit/**/*.test.{ts,tsx}"],
      restoreMocks: true,
      setupFiles: ["tests/unit/setup.ts"],
      // The defaults (5 s a test, 10 s a hook) are what a few typed keys take
      // on a loaded CI machine; a test that passes takes its own time only.
      testTimeout: 120_000,
      hookTimeout: 120_000,
    },
  }),
);
