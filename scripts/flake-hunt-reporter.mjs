// A node:test reporter for scripts/flake-hunt.sh: one line per failed test,
// "<file>\t<suite › test>\t<first line of the error>". A suite is named only when it failed on
// its own (a hook), not because one of its tests did.
import { relative } from "node:path";

export default async function* failures(source) {
  const names = [];
  for await (const { type, data } of source) {
    if (type === "test:start") names[data.nesting] = data.name;
    if (type !== "test:fail") continue;
    names[data.nesting] = data.name;
    const error = data.details?.error;
    const cause = error?.cause ?? error;
    const text = String(cause?.message ?? cause ?? "").split("\n")[0];
    if (data.details?.type === "suite" && /^\d+ subtests? failed$/.test(text)) continue;
    const path = names.slice(0, data.nesting + 1).join(" › ");
    yield `${relative(process.cwd(), data.file ?? "?")}\t${path}\t${text}\n`;
  }
}
