import type { ByteSource } from "../native-platform";

/** Secret-store key of the device token. */
export const TOKEN_KEY = "sesion-dsp-token";

/** What the token's storage needs of the host. */
export interface SecretStore {
  guardarSecreto(key: string, bytes: ByteSource): Promise<void>;
  leerSecreto(key: string): Promise<Uint8Array | null>;
}

export async function guardarDspToken(secrets: SecretStore, token: string): Promise<void> {
  await secrets.guardarSecreto(TOKEN_KEY, new TextEncoder().encode(token));
}

/** The store has no delete: an empty value means no token. */
export async function borrarDspTokenGuardado(secrets: SecretStore): Promise<void> {
  await secrets.guardarSecreto(TOKEN_KEY, new Uint8Array(0));
}

/** The stored token, or null when it is absent, empty or cannot be read. */
export async function leerDspTokenGuardado(secrets: SecretStore): Promise<string | null> {
  try {
    const bytes = await secrets.leerSecreto(TOKEN_KEY);
    const token = bytes ? new TextDecoder().decode(bytes) : "";
    return token === "" ? null : token;
  } catch {
    return null;
  }
}
