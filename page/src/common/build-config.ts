/** The build's configuration: nothing is configured at run time. */
export interface BuildConfig {
  /** Origin of the REST API and the realtime channel. */
  readonly backendOrigin: string;
  /** The panel's web address shown in the first pairing step. */
  readonly panelUrl: string;
  /** Scheme, host and optional port of the S3 endpoint; the bucket is prepended to the host. */
  readonly s3Endpoint: string;
  /** Wildcard source of the storage service in the page's content security policy. */
  readonly storageSource: string;
  readonly defaultBucket: string;
}

// Replaced by the page build (esbuild `define`) with the build-config.json object.
declare const __QUORVIA_BUILD_CONFIG__: BuildConfig;

export const buildConfig: BuildConfig = Object.freeze({ ...__QUORVIA_BUILD_CONFIG__ });
