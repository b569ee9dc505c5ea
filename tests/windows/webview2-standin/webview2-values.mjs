// Values of WebView2.h that the wire carries, and how Chromium's own names map onto them.

export const E_FAIL = -2147467259;

// COREWEBVIEW2_PROCESS_FAILED_KIND and _REASON (WebView2.h).
export const KIND = {
  browserProcessExited: 0,
  renderProcessExited: 1,
  renderProcessUnresponsive: 2,
  frameRenderProcessExited: 3,
};
export const REASON = {
  unexpected: 0,
  unresponsive: 1,
  terminated: 2,
  crashed: 3,
  launchFailed: 4,
  outOfMemory: 5,
  normalExit: 7,
  abnormalExit: 8,
  integrityFailure: 9,
};
// Target.targetCrashed's status, as a reason.
export const CRASH_REASON = {
  crashed: REASON.crashed,
  killed: REASON.terminated,
  "abnormally terminated": REASON.abnormalExit,
  oom: REASON.outOfMemory,
  "failed to launch": REASON.launchFailed,
  "integrity failure": REASON.integrityFailure,
};

// CDP resource types as COREWEBVIEW2_WEB_RESOURCE_CONTEXT (0 is "all", 16 "other").
export const CONTEXT_ALL = 0;
export const CONTEXT_OTHER = 16;
export const RESOURCE_CONTEXT = {
  Document: 1,
  Stylesheet: 2,
  Image: 3,
  Media: 4,
  Font: 5,
  Script: 6,
  XHR: 7,
  Fetch: 8,
  TextTrack: 9,
  EventSource: 10,
  WebSocket: 11,
  Manifest: 12,
  SignedExchange: 13,
  Ping: 14,
  CSPViolationReport: 15,
};

// COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS bits.
export const SOURCE_DOCUMENT = 0x1;
export const SOURCE_SHARED_WORKER = 0x2;
export const SOURCE_SERVICE_WORKER = 0x4;

// COREWEBVIEW2_WEB_ERROR_STATUS for Chromium's net errors.
export const WEB_ERROR = {
  unknown: 0,
  operationCanceled: 14,
  authRequired: 17,
  proxyAuthRequired: 18,
};
const NET_ERROR_STATUS = [
  [/CERT_COMMON_NAME_INVALID/, 1],
  [/CERT_DATE_INVALID/, 2],
  [/BAD_SSL_CLIENT_AUTH_CERT|SSL_CLIENT_AUTH/, 3],
  [/CERT_REVOKED/, 4],
  [/CERT_/, 5],
  [/ADDRESS_UNREACHABLE|NETWORK_ACCESS_DENIED/, 6],
  [/TIMED_OUT/, 7],
  [/INVALID_HTTP_RESPONSE|EMPTY_RESPONSE|INVALID_RESPONSE/, 8],
  [/CONNECTION_ABORTED/, 9],
  [/CONNECTION_RESET/, 10],
  [/INTERNET_DISCONNECTED/, 11],
  [/CONNECTION_REFUSED|CONNECTION_FAILED|UNSAFE_PORT/, 12],
  [/NAME_NOT_RESOLVED|NAME_RESOLUTION_FAILED/, 13],
  [/ABORTED|BLOCKED/, 14],
  [/TOO_MANY_REDIRECTS|UNSAFE_REDIRECT|INVALID_REDIRECT/, 15],
];

export function webErrorStatus(netError) {
  if (!netError) return WEB_ERROR.unknown;
  return NET_ERROR_STATUS.find(([pattern]) => pattern.test(netError))?.[1] ?? 16;
}
