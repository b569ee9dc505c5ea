import { defineConfig } from "vitest/config";

export default defineConfig({
  // Stands in for the page build's `define` so modules reading the build config load in tests.
  define: {
    __QUORVIA_BUILD_CONFIG__: JSON.stringify({
      backendOrigin: "http://127.0.0.1:4000",
      panelUrl: "http://127.0.0.1:4000/panel",
      s3Endpoint: "http://localhost:4001",
      storageSource: "http://*.localhost:4001",
      defaultBucket: "quorvia-produccion",
    }),
  },
  test: {
    include: ["page/src/**/*.test.{ts,mjs}", "src/**/*.test.mjs", "dev-backend/**/*.test.{ts,mjs}"],
    environment: "happy-dom",
  },
});
