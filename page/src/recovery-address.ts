import type { PageRecovery } from "./player/screen-recovery";

/** The parameter the host adds to the page's address when it loads the page again on its own. */
export const RECOVERED_PARAMETER = "recovered";

const REASONS: readonly PageRecovery[] = ["hang", "crash", "memory"];

/** The page's own address, behind an interface so that start-up needs no window in tests. */
export interface PageAddress {
  /** The address as it stands now. */
  readonly href: string;
  /** Rewrites the address in place, loading nothing (history.replaceState). */
  rewrite(address: string): void;
  /** Loads `address` in place of the page (location.replace). */
  leaveFor(address: string): void;
}

export function windowAddress(window: Window): PageAddress {
  return {
    get href() {
      return window.location.href;
    },
    rewrite: (address) => window.history.replaceState(window.history.state, "", address),
    leaveFor: (address) => window.location.replace(address),
  };
}

/** What the address says about how the page was loaded. */
export interface AddressRecovery {
  /** Why the host loaded the page again; null for an ordinary start. */
  readonly reason: PageRecovery | null;
  /** The address without the parameter; null when it has none. */
  readonly cleaned: string | null;
  /** A value of the parameter that is none of the known ones. */
  readonly unknown: string | null;
}

export function readRecovery(href: string): AddressRecovery {
  const address = new URL(href);
  const values = address.searchParams.getAll(RECOVERED_PARAMETER);
  if (values.length === 0) return { reason: null, cleaned: null, unknown: null };
  address.searchParams.delete(RECOVERED_PARAMETER);
  const value = values[0]!;
  const reason = REASONS.find((known) => known === value) ?? null;
  return { reason, cleaned: address.href, unknown: reason === null ? value : null };
}

/** The page's address, without its query and fragment, telling the page to resume. */
export function memoryRecoveryAddress(href: string): string {
  const address = new URL(href);
  address.search = `?${RECOVERED_PARAMETER}=memory`;
  address.hash = "";
  return address.href;
}

/**
 * Reads why the page was loaded and takes the parameter off the address, so that a later
 * reload (the restart command) is an ordinary start. Never fails.
 */
export function takeRecovery(
  address: PageAddress,
  console: Pick<Console, "warn"> = globalThis.console,
): PageRecovery | null {
  let recovery: AddressRecovery;
  try {
    recovery = readRecovery(address.href);
  } catch (error) {
    console.warn("Falló leer la dirección de la página:", error);
    return null;
  }
  if (recovery.unknown !== null) {
    console.warn(`[debug] ${RECOVERED_PARAMETER}=${recovery.unknown} desconocido: arranque normal`);
  }
  if (recovery.cleaned !== null) {
    try {
      address.rewrite(recovery.cleaned);
    } catch (error) {
      console.warn("Falló quitar el parámetro recovered de la dirección:", error);
    }
  }
  return recovery.reason;
}
