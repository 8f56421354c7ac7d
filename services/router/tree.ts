// The route tree, read from the file names under app/ ("(tabs)/(home)/index").
// Groups, the names in parentheses, lay out screens but add nothing to the address.

export interface RouteNode {
  /** Route file without extension, e.g. "(tabs)/(account)/login". */
  file: string;
  /** Last segment: "login", "index". */
  name: string;
  /** Directory the file lives in, whose layout shows it: "(tabs)/(account)". */
  dir: string;
  /** Group segments on the way, outermost first. */
  groups: string[];
  isIndex: boolean;
  /** The full address the page navigates by: "/(tabs)/(account)/login". */
  path: string;
}

export interface RouteTree {
  routes: RouteNode[];
  layouts: string[];
  /** Every accepted address (groups written or left out) to its route; first claim wins. */
  byAddress: Map<string, RouteNode>;
}

export const SITEMAP_ADDRESS = '/_sitemap';
export const NOT_FOUND_ADDRESS = '/+not-found';

const isGroup = (segment: string) => /^\(.+\)$/.test(segment);

function rank(file: string, groupOrder: readonly string[]): (number | string)[] {
  // Shallow files first, then groups in the given order, so shared addresses such as
  // "/(tabs)" fall to the first tab.
  const segments = file.split('/');
  return [
    segments.length,
    ...segments.map((s) => {
      const i = groupOrder.indexOf(s);
      return i === -1 ? groupOrder.length : i;
    }),
    file,
  ];
}

function compareRank(a: (number | string)[], b: (number | string)[]): number {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i];
    const y = b[i];
    if (x === y) continue;
    if (x === undefined) return -1;
    if (y === undefined) return 1;
    return x < y ? -1 : 1;
  }
  return 0;
}

/** Each combination of the route's groups kept or left out, with `suffix` on the name. */
function variants(node: RouteNode, keepIndex: boolean): string[] {
  const segments = node.file.split('/');
  if (!keepIndex && node.isIndex) segments.pop();
  const groupIdx = segments.map((s, i) => (isGroup(s) ? i : -1)).filter((i) => i >= 0);
  const out: string[] = [];
  for (let mask = 0; mask < 1 << groupIdx.length; mask++) {
    const dropped = new Set(groupIdx.filter((_, bit) => (mask & (1 << bit)) !== 0));
    out.push('/' + segments.filter((_, i) => !dropped.has(i)).join('/'));
  }
  return out;
}

export function buildRouteTree(files: readonly string[], groupOrder: readonly string[] = []): RouteTree {
  const layouts: string[] = [];
  const routes: RouteNode[] = [];
  const sorted = [...files].sort((a, b) => compareRank(rank(a, groupOrder), rank(b, groupOrder)));
  for (const file of sorted) {
    const segments = file.split('/');
    const name = segments[segments.length - 1] ?? '';
    if (name === '_layout') {
      layouts.push(file);
      continue;
    }
    if (name.startsWith('+') || name.startsWith('_')) continue;
    const dirSegments = segments.slice(0, -1);
    const isIndex = name === 'index';
    const pathSegments = isIndex ? dirSegments : segments;
    routes.push({
      file,
      name,
      dir: dirSegments.join('/'),
      groups: dirSegments.filter(isGroup),
      isIndex,
      path: '/' + pathSegments.join('/'),
    });
  }
  const byAddress = new Map<string, RouteNode>();
  for (const node of routes) {
    for (const address of variants(node, false)) {
      const key = address === '/' ? '/' : address.replace(/\/$/, '');
      if (!byAddress.has(key)) byAddress.set(key, node);
    }
  }
  return { routes, layouts, byAddress };
}

/** "/login.html", "/(tabs)/index.html", "/settings/" -> the address the tree is keyed by. */
export function normalizeAddress(pathname: string): string {
  let p = pathname;
  try {
    p = decodeURI(p);
  } catch {
    // keep it as given
  }
  p = p.split(/[?#]/)[0] ?? '';
  if (!p.startsWith('/')) p = '/' + p;
  p = p.replace(/\.html$/, '');
  p = p.replace(/\/+$/, '');
  if (p === '/index' || p.endsWith('/index')) p = p.slice(0, -'/index'.length);
  return p === '' ? '/' : p;
}

export function matchRoute(tree: RouteTree, pathname: string): RouteNode | null {
  return tree.byAddress.get(normalizeAddress(pathname)) ?? null;
}

/**
 * The document keys the program serves the shell under for each route file: its file path
 * with ".html", each group written or left out. Shared index keys appear once.
 */
export function embeddedRouteKeys(tree: RouteTree): string[] {
  const keys = new Set<string>();
  for (const node of tree.routes) for (const v of variants(node, true)) keys.add(v + '.html');
  return [...keys];
}
