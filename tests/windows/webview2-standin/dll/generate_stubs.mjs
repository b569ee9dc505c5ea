// Writes, from the WebView2 SDK's WebView2.h, one C++ base class per interface the stand-in
// implements: it derives from that interface and answers E_NOTIMPL from every method along the
// interface's inheritance chain (IUnknown's excepted), so that the stand-in's own classes
// override only what they implement. Alongside, InterfaceChain<I> names that base class and
// tells whether an interface id names I or one of the interfaces it extends (what
// QueryInterface answers for).
//   node generate_stubs.mjs <WebView2.h> <output .hpp> <interface>...
import { readFileSync, writeFileSync } from "node:fs";

const [headerFile, outputFile, ...wanted] = process.argv.slice(2);
if (!headerFile || !outputFile || wanted.length === 0) {
  console.error("usage: node generate_stubs.mjs <WebView2.h> <output .hpp> <interface>...");
  process.exit(2);
}

const header = readFileSync(headerFile, "utf8");
const withoutComments = (text) => text.replace(/\/\*[\s\S]*?\*\//g, " ");
const squeeze = (text) => text.replace(/\s+/g, " ").trim();

// The C++ section of each interface, as MIDL writes it:
//   MIDL_INTERFACE("...") Name : public Base { public: virtual HRESULT STDMETHODCALLTYPE m(...) = 0; ... };
const interfaces = new Map();
const interfacePattern =
  /MIDL_INTERFACE\("[0-9a-fA-F-]+"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:([\s\S]*?)\n\s*\};/g;
const methodPattern = /virtual\s+(\w+)\s+STDMETHODCALLTYPE\s+(\w+)\s*\(([\s\S]*?)\)\s*=\s*0\s*;/g;
for (const [, name, base, body] of header.matchAll(interfacePattern)) {
  const methods = [];
  for (const [, returns, method, parameters] of withoutComments(body).matchAll(methodPattern)) {
    if (returns !== "HRESULT") {
      throw new Error(`${name}::${method} returns ${returns}, not HRESULT: no stub for it`);
    }
    methods.push({ name: method, parameters: squeeze(parameters) });
  }
  interfaces.set(name, { base, methods });
}

// The interface and those it extends, the most basic first, IUnknown left out.
function chain(name) {
  const found = [];
  for (let current = name; current !== "IUnknown";) {
    const entry = interfaces.get(current);
    if (!entry) throw new Error(`${current} (in the chain of ${name}) is not in ${headerFile}`);
    found.unshift(current);
    current = entry.base;
  }
  return found;
}

const out = [
  `// Generated from ${headerFile.split("/").pop()} by generate_stubs.mjs: do not edit.`,
  "#pragma once",
  "",
  "#include <windows.h>",
  "",
  "#include <WebView2.h>",
  "",
  "#if defined(__GNUC__)",
  "#pragma GCC diagnostic push",
  '#pragma GCC diagnostic ignored "-Wunused-parameter"',
  "#endif",
  "",
  "namespace standin::generated {",
  "",
  "template <typename Interface>",
  "struct InterfaceChain;",
];
for (const name of wanted) {
  const links = chain(name);
  out.push("");
  out.push(`// ${name}: every method of ${links.join(", ")} answers E_NOTIMPL.`);
  out.push(`class ${name}_NotImplemented : public ${name} {`);
  out.push(" public:");
  const seen = new Set();
  for (const link of links) {
    out.push(`  // ${link}`);
    for (const method of interfaces.get(link).methods) {
      const signature = `${method.name}(${method.parameters})`;
      if (seen.has(signature)) continue;
      seen.add(signature);
      out.push(`  HRESULT STDMETHODCALLTYPE ${signature} override { return E_NOTIMPL; }`);
    }
  }
  out.push("};");
  out.push("template <>");
  out.push(`struct InterfaceChain<${name}> {`);
  out.push(`  using NotImplemented = ${name}_NotImplemented;`);
  out.push("  static bool contains(REFIID id) {");
  out.push(
    `    return ${["IUnknown", ...links].map((link) => `IsEqualIID(id, IID_${link})`).join(" ||\n           ")};`,
  );
  out.push("  }");
  out.push("};");
}
out.push("", "}  // namespace standin::generated", "");
out.push("#if defined(__GNUC__)", "#pragma GCC diagnostic pop", "#endif", "");
writeFileSync(outputFile, out.join("\n"));
