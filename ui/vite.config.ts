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
      input: {
        index: fileURLToPath(new URL('./index.html', import.meta.url)),
        'kit-sample': fileURLToPath(new URL('./kit-sample.html', import.meta.url)),
        'chart-sample': fileURLToPath(new URL('./chart-sample.html', import.meta.url)),
        'stock-sample': fileURLToPath(new URL('./stock-sample.html', import.meta.url)),
        'screens-sample': fileURLToPath(new URL('./screens-sample.html', import.meta.url)),
      },
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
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
