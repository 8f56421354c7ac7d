// The protocol every store of the page follows; the root store drives the hooks.
export interface Store {
  readonly storeName: string;
  init(): Promise<void>;
  preinit?(root: unknown): Promise<void>;
  postinit?(): Promise<void>;
  terminate?(): Promise<void>;
  reset?(): Promise<void>;
  getMetadata?(full: boolean): Promise<unknown>;
  onInfoUpdate?(info: unknown): Promise<void>;
}
