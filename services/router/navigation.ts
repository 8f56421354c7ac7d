import { action, computed, makeObservable, observable } from 'mobx';
import {
  matchRoute,
  normalizeAddress,
  NOT_FOUND_ADDRESS,
  SITEMAP_ADDRESS,
  type RouteNode,
  type RouteTree,
} from './tree';

export interface StackEntry {
  key: number;
  node: RouteNode;
  /** The query parameters of the address the entry was opened with. */
  params: Record<string, string>;
}

function queryOf(address: string): Record<string, string> {
  const at = address.indexOf('?');
  if (at === -1) return {};
  const query = address.slice(at + 1).split('#')[0] ?? '';
  return Object.fromEntries(new URLSearchParams(query));
}

export type RootScreen =
  { kind: 'tabs' } | { kind: 'route'; node: RouteNode } | { kind: 'not-found'; address: string } | { kind: 'sitemap' };

export type NavigationMode = 'push' | 'replace';

export interface HistoryLike {
  pushState(data: unknown, unused: string, url?: string | URL | null): void;
  replaceState(data: unknown, unused: string, url?: string | URL | null): void;
}

/**
 * The page's navigation state: one root screen, and below the tab layout one stack per
 * tab. Stacks of tabs that are not shown keep their entries (and so their screens).
 */
export class Navigator {
  readonly tree: RouteTree;
  readonly tabsDir: string;
  root: RootScreen = { kind: 'tabs' };
  activeTab: string | null = null;
  stacks = new Map<string, StackEntry[]>();
  private nextKey = 1;
  private readonly history: HistoryLike | null;

  constructor(tree: RouteTree, options: { tabsDir?: string; history?: HistoryLike | null } = {}) {
    this.tree = tree;
    this.tabsDir = options.tabsDir ?? '(tabs)';
    this.history = options.history === undefined ? null : options.history;
    makeObservable<Navigator, 'apply'>(this, {
      root: observable.ref,
      activeTab: observable,
      stacks: observable.shallow,
      pathname: computed,
      apply: action,
      back: action,
    });
  }

  /** The tab (its directory) a route belongs to, or null outside the tabs. */
  tabOf(node: RouteNode): string | null {
    if (!node.dir.startsWith(this.tabsDir + '/')) return null;
    const rest = node.dir.slice(this.tabsDir.length + 1).split('/')[0];
    return rest ? `${this.tabsDir}/${rest}` : null;
  }

  get tabs(): string[] {
    const dirs = new Set<string>();
    for (const node of this.tree.routes) {
      const tab = this.tabOf(node);
      if (tab) dirs.add(tab);
    }
    return [...dirs];
  }

  /** The index route of a tab: the first screen of its stack. */
  indexOf(tab: string): RouteNode | null {
    return this.tree.routes.find((r) => r.dir === tab && r.isIndex) ?? null;
  }

  stackOf(tab: string): StackEntry[] {
    return this.stacks.get(tab) ?? [];
  }

  get pathname(): string {
    const root = this.root;
    if (root.kind === 'route') return root.node.path;
    if (root.kind === 'not-found') return root.address;
    if (root.kind === 'sitemap') return SITEMAP_ADDRESS;
    const top = this.activeTab ? this.stackOf(this.activeTab).at(-1) : undefined;
    return top ? top.node.path : '/';
  }

  /**
   * The address written to the window history. A group's index route keeps its "/index"
   * so that reloading it finds a served document ("/(tabs)/(account)/index.html").
   */
  get historyAddress(): string {
    const path = this.pathname;
    const root = this.root;
    const top = this.activeTab ? this.stackOf(this.activeTab).at(-1) : undefined;
    return root.kind === 'tabs' && top?.node.isIndex && path !== '/' ? `${path}/index` : path;
  }

  get canGoBack(): boolean {
    return this.activeTab !== null && this.root.kind === 'tabs' && this.stackOf(this.activeTab).length > 1;
  }

  private entry(node: RouteNode, params: Record<string, string> = {}): StackEntry {
    return { key: this.nextKey++, node, params };
  }

  /** Opens an address as the page's first screen. */
  start(address: string): void {
    this.apply(address, 'replace', false);
  }

  push(address: string): void {
    this.apply(address, 'push', true);
  }

  replace(address: string): void {
    this.apply(address, 'replace', true);
  }

  /** Shows the tab with its stack as it was left; a press on the shown tab changes nothing. */
  selectTab(tab: string): void {
    if (this.root.kind === 'tabs' && this.activeTab === tab) return;
    const stack = this.stackOf(tab);
    const index = this.indexOf(tab);
    if (stack.length === 0 && index) {
      this.apply(index.path, 'push', true);
      return;
    }
    this.apply(stack.at(-1)?.node.path ?? index?.path ?? '/', 'push', true, true);
  }

  /** Follows the browser's own history move. */
  sync(address: string): void {
    this.apply(address, 'replace', false);
  }

  back(): void {
    if (!this.canGoBack || !this.activeTab) return;
    const stack = this.stackOf(this.activeTab).slice(0, -1);
    this.stacks.set(this.activeTab, stack);
    this.history?.replaceState(null, '', this.historyAddress);
  }

  private apply(address: string, mode: NavigationMode, record: boolean, tabSwitchOnly = false): void {
    const normal = normalizeAddress(address);
    const node = matchRoute(this.tree, normal);
    if (normal === SITEMAP_ADDRESS) {
      this.root = { kind: 'sitemap' };
    } else if (!node) {
      this.root = { kind: 'not-found', address: normal === NOT_FOUND_ADDRESS ? normal : address };
    } else {
      const tab = this.tabOf(node);
      if (!tab) {
        this.root = { kind: 'route', node };
      } else {
        this.root = { kind: 'tabs' };
        const switching = this.activeTab !== tab;
        this.activeTab = tab;
        if (!tabSwitchOnly) this.place(tab, node, mode, switching, queryOf(address));
      }
    }
    if (!record || !this.history) return;
    if (mode === 'push') this.history.pushState(null, '', this.historyAddress);
    else this.history.replaceState(null, '', this.historyAddress);
  }

  private place(
    tab: string,
    node: RouteNode,
    mode: NavigationMode,
    switching: boolean,
    params: Record<string, string>,
  ): void {
    let stack = this.stackOf(tab);
    const index = this.indexOf(tab);
    // A stack always starts with its tab's first screen.
    if (stack.length === 0 && index && index !== node) stack = [this.entry(index)];
    const existing = stack.findIndex((e) => e.node === node);
    if (node.isIndex && existing !== -1) {
      stack = stack.slice(0, existing + 1);
    } else if (mode === 'replace' && !switching && stack.length > 0) {
      stack = [...stack.slice(0, -1), this.entry(node, params)];
    } else if (stack.at(-1)?.node !== node) {
      stack = [...stack, this.entry(node, params)];
    }
    this.stacks.set(tab, stack);
  }
}
