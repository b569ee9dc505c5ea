import { expect, it } from "vitest";
import { buildConfig } from "./build-config";

it("exposes the build's configuration as a frozen object", () => {
  expect(buildConfig).toEqual({
    backendOrigin: "http://127.0.0.1:4000",
    panelUrl: "http://127.0.0.1:4000/panel",
    s3Endpoint: "http://localhost:4001",
    storageSource: "http://*.localhost:4001",
    defaultBucket: "quorvia-produccion",
  });
  expect(Object.isFrozen(buildConfig)).toBe(true);
});
