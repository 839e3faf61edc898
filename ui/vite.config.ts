/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The desktop shell embeds every file of dist/ under its own path, so asset names carry no hash:
// a rebuild replaces the same files and the shell's asset table keeps its entries.
export default defineConfig({
  plugins: [react()],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      // The page alone: the sample pages are development tools, served by the dev server and built by
      // the browser tests' set-up, never shipped in the program.
      input: { index: fileURLToPath(new URL('./index.html', import.meta.url)) },
      output: {
        entryFileNames: 'assets/[name].js',
        // The Markdown renderer's chunk would take the name of the diagram component it can load, which
        // the page never draws; it is named for what it holds.
        chunkFileNames: (chunk) => (chunk.moduleIds.some((id) => /[\\/]node_modules[\\/]remark-parse[\\/]/.test(id)) ? 'assets/markdown.js' : 'assets/[name].js'),
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // Above the awaited-change limit of the set-up file, so a slow wait fails as itself.
    testTimeout: 20_000,
    css: false,
  },
});
