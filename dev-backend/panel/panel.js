// The operator panel: polls the operator API and offers its actions. Text from the backend is
// only ever set as textContent.
const API = "/operador/api";
const cards = new Map();

function el(tag, props = {}, ...children) {
  const node = Object.assign(document.createElement(tag), props);
  node.append(...children);
  return node;
}

async function call(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const response = await fetch(API + path, init);
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(answer.error ?? `HTTP ${response.status}`);
  return answer.data;
}

/** Runs an action, shows its failure, and refreshes. */
async function act(action) {
  try {
    await action();
    notice("");
  } catch (error) {
    notice(error.message);
  }
  await refresh();
}

function notice(text) {
  document.getElementById("aviso").textContent = text;
}

function renderCodes(codes) {
  const list = document.getElementById("codigos");
  const pending = codes.filter((code) => code.estado === "pendiente");
  list.replaceChildren(
    ...pending.map((code) =>
      el(
        "li",
        {},
        el("span", { className: "codigo", textContent: code.codigo }),
        ` caduca ${new Date(code.expiraEn).toLocaleTimeString()} `,
        el("button", {
          textContent: "Vincular",
          onclick: () =>
            act(() => call("POST", `/codigos/${encodeURIComponent(code.codigo)}/vincular`)),
        }),
      ),
    ),
  );
  if (pending.length === 0) list.append(el("li", { textContent: "Ninguno." }));
}

function createCard(id) {
  const path = `/dispositivos/${encodeURIComponent(id)}`;
  const info = el("div", { className: "fila" });
  const toggle = (name) => {
    const box = el("input", {
      type: "checkbox",
      onchange: () => act(() => call("PATCH", `${path}/ajustes`, { [name]: box.checked })),
    });
    return box;
  };
  const toggles = {
    apagado: toggle("apagado"),
    mostrarBadgeConexion: toggle("mostrarBadgeConexion"),
  };
  const brillo = el("input", { type: "range", min: 0, max: 100, step: 5 });
  const brightnessValue = el("span");
  brillo.oninput = () => (brightnessValue.textContent = brillo.value);
  brillo.onchange = () =>
    act(() => call("PATCH", `${path}/ajustes`, { brillo: Number(brillo.value) }));
  const mensaje = el("input", { placeholder: "Texto del mensaje" });
  const command = (cmdTipo, cmdPayload) => () =>
    act(() => call("POST", `${path}/comandos`, { cmdTipo, cmdPayload }));
  const button = (textContent, onclick) => el("button", { textContent, onclick });
  const commands = el("ul");

  const card = el(
    "div",
    { className: "tarjeta" },
    info,
    el(
      "div",
      { className: "fila" },
      "Contenido:",
      button("Playlist demo", () =>
        act(() => call("PUT", `${path}/asignacion`, { demo: "playlist" })),
      ),
      button("Escenario demo", () =>
        act(() => call("PUT", `${path}/asignacion`, { demo: "escenario" })),
      ),
      button("Sin contenido", () =>
        act(() => call("PUT", `${path}/asignacion`, { tipo: "ninguna" })),
      ),
      button("Empujar sync", () => act(() => call("POST", `${path}/sync`))),
    ),
    el(
      "div",
      { className: "fila" },
      el("label", {}, toggles.apagado, " Pantalla apagada"),
      el("label", {}, toggles.mostrarBadgeConexion, " Indicador de conexión"),
      el("label", {}, "Brillo ", brillo, " ", brightnessValue),
    ),
    el(
      "div",
      { className: "fila" },
      "Comandos:",
      button("recargar", command("recargar")),
      button("sync", command("sync")),
      button("reiniciar", command("reiniciar")),
      mensaje,
      button("mensaje", () => command("mensaje", { texto: mensaje.value })()),
      button("Revocar", () => {
        if (confirm("¿Revocar este dispositivo? Su token dejará de valer.")) {
          act(() => call("POST", `${path}/revocar`));
        }
      }),
    ),
    commands,
  );
  return { card, info, toggles, brillo, brightnessValue, commands };
}

function updateCard(parts, device) {
  const { contenido } = device;
  const playing = device.reproduciendo;
  const now = playing
    ? playing.item
      ? `${playing.item.nombre} (${playing.orden}/${playing.total})`
      : `página de escena (${playing.orden}/${playing.total})`
    : "—";
  const fact = (label, value) =>
    el("span", { className: "dato" }, `${label}: `, el("b", { textContent: String(value) }));
  parts.info.replaceChildren(
    el("strong", { textContent: device.nombre }),
    fact("estado", device.revocado ? "revocado" : "activo"),
    fact("id", device.dspUuid),
    fact("versión", contenido.version),
    fact("asignación", `${contenido.origen}${contenido.nombre ? ` · ${contenido.nombre}` : ""}`),
    fact("sockets", device.sockets),
    fact(
      "heartbeat",
      device.ultimoHeartbeat ? new Date(device.ultimoHeartbeat).toLocaleTimeString() : "—",
    ),
    fact("reproduciendo", now),
  );
  parts.card.classList.toggle("revocado", device.revocado);
  // A checkbox has no half-done edit to protect, so it always shows the backend's value.
  for (const [name, box] of Object.entries(parts.toggles)) box.checked = device.ajustes[name];
  if (document.activeElement !== parts.brillo) {
    parts.brillo.value = device.ajustes.brillo;
    parts.brightnessValue.textContent = device.ajustes.brillo;
  }
  parts.commands.replaceChildren(
    ...device.comandos.slice(-5).map((c) =>
      el("li", {
        textContent: `${c.cmdTipo} ${c.cmdPayload ? JSON.stringify(c.cmdPayload) : ""} → ${c.estado}`,
      }),
    ),
  );
}

function renderDevices(devices) {
  const container = document.getElementById("dispositivos");
  document.getElementById("sin-dispositivos").hidden = devices.length > 0;
  for (const device of devices) {
    if (!cards.has(device.dspUuid)) {
      const parts = createCard(device.dspUuid);
      cards.set(device.dspUuid, parts);
      container.append(parts.card);
    }
    updateCard(cards.get(device.dspUuid), device);
  }
  for (const [id, parts] of cards) {
    if (!devices.some((device) => device.dspUuid === id)) {
      parts.card.remove();
      cards.delete(id);
    }
  }
}

function renderOutage({ activa, desde }) {
  document.getElementById("caida-activa").checked = activa;
  document.getElementById("servidor").classList.toggle("caido", activa);
  document.getElementById("caida-estado").textContent = activa
    ? `Estado: CAÍDO desde ${new Date(desde).toLocaleTimeString()} (los dispositivos no obtienen respuesta)`
    : "Estado: en línea";
}

function renderMediaLink({ bytesPorSegundo, cortarTrasBytes, sinRangos }) {
  const parts = [
    bytesPorSegundo !== null ? `${bytesPorSegundo} bytes/s` : null,
    cortarTrasBytes !== null ? `cortada tras ${cortarTrasBytes} bytes` : null,
    sinRangos ? "sin rangos" : null,
  ].filter((part) => part !== null);
  document.getElementById("red-estado").textContent =
    `Red de medios: ${parts.length > 0 ? parts.join(", ") : "normal"}`;
}

async function refresh() {
  try {
    const state = await call("GET", "/estado");
    renderOutage(state.caida);
    renderMediaLink(state.redMedios);
    renderCodes(state.codigos);
    renderDevices(state.dispositivos);
  } catch (error) {
    notice(`Sin conexión con el backend: ${error.message}`);
  }
}

document.getElementById("caida-activa").addEventListener("change", (event) => {
  const activa = event.target.checked;
  act(() => call("PUT", "/caida", { activa }));
});

document.getElementById("form-red-medios").addEventListener("submit", (event) => {
  event.preventDefault();
  const number = (id) => {
    const text = document.getElementById(id).value.trim();
    return text === "" ? null : Number(text);
  };
  const settings = {
    bytesPorSegundo: number("red-ritmo"),
    cortarTrasBytes: number("red-corte"),
    sinRangos: document.getElementById("red-sin-rangos").checked,
  };
  act(() => call("PUT", "/red-medios", settings));
});

document.getElementById("form-vincular").addEventListener("submit", (event) => {
  event.preventDefault();
  const codigo = document.getElementById("vincular-codigo").value.trim().toUpperCase();
  const nombre = document.getElementById("vincular-nombre").value.trim() || undefined;
  act(() => call("POST", `/codigos/${encodeURIComponent(codigo)}/vincular`, { nombre }));
});

refresh();
setInterval(refresh, 2000);
