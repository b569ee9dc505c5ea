// A minimal method + path router; ":name" captures one segment, a final "*" the rest.
export class Router {
  #routes = [];

  add(method, pattern, handler) {
    const names = [];
    const source = pattern
      .split("/")
      .map((segment) => {
        if (segment === "*") {
          names.push("rest");
          return "(.*)";
        }
        if (segment.startsWith(":")) {
          names.push(segment.slice(1));
          return "([^/]+)";
        }
        return segment.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
      })
      .join("/");
    this.#routes.push({ method, regex: new RegExp(`^${source}$`), names, handler });
    return this;
  }

  /**
   * {handler, params} for a match; {allowed} when the path exists under other methods; null.
   * A param that is not valid percent-encoding makes the path unknown.
   */
  match(method, pathname) {
    const allowed = [];
    for (const route of this.#routes) {
      const found = route.regex.exec(pathname);
      if (!found) continue;
      const lookup = method === "HEAD" ? "GET" : method;
      if (route.method !== lookup) {
        allowed.push(route.method);
        continue;
      }
      try {
        const params = Object.fromEntries(
          route.names.map((name, i) => [name, decodeURIComponent(found[i + 1])]),
        );
        return { handler: route.handler, params };
      } catch {
        return null;
      }
    }
    return allowed.length > 0 ? { allowed } : null;
  }
}
