import type { ByteSource } from "../native-platform";

/** Secret-store key of the device token. */
export const CLAVE_TOKEN = "sesion-dsp-token";

/** What the token's storage needs of the host. */
export interface AlmacenDeSecretos {
  guardarSecreto(key: string, bytes: ByteSource): Promise<void>;
  leerSecreto(key: string): Promise<Uint8Array | null>;
}

export async function guardarDspToken(secretos: AlmacenDeSecretos, token: string): Promise<void> {
  await secretos.guardarSecreto(CLAVE_TOKEN, new TextEncoder().encode(token));
}

/** The store has no delete: an empty value means no token. */
export async function borrarDspTokenGuardado(secretos: AlmacenDeSecretos): Promise<void> {
  await secretos.guardarSecreto(CLAVE_TOKEN, new Uint8Array(0));
}

/** The stored token, or null when it is absent, empty or cannot be read. */
export async function leerDspTokenGuardado(secretos: AlmacenDeSecretos): Promise<string | null> {
  try {
    const bytes = await secretos.leerSecreto(CLAVE_TOKEN);
    const token = bytes ? new TextDecoder().decode(bytes) : "";
    return token === "" ? null : token;
  } catch {
    return null;
  }
}
