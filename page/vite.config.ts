import { defineConfig } from "vite";

export default defineConfig({
  // The program serves the built page from memory at the root of its own origin.
  base: "/",
  server: { port: 1420, strictPort: true },
  build: {
    // A hand-run build; the program's build passes a folder inside its build folder.
    outDir: "dist",
    emptyOutDir: true,
    // Keep the page to the files Vite names itself; no source maps shipped.
    sourcemap: false,
  },
});
