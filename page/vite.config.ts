import { defineConfig } from "vite";

export default defineConfig({
  // The program serves dist/ from memory at the root of its own origin.
  base: "/",
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Keep the page to the files Vite names itself; no source maps shipped.
    sourcemap: false,
  },
});
