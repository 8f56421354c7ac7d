import { logger } from './logger';
import type { ChosenEndpoint, LocationEntry, VpnLocation } from './types';

export type LocationIndex = Map<string, LocationEntry>;

/** Every node by id, in tree order; a repeated id keeps its first place and the last value. */
export function buildLocationIndex(countries: readonly VpnLocation[]): LocationIndex {
  const index: LocationIndex = new Map();
  for (const country of countries) {
    index.set(country.id, { country });
    for (const city of country.children) {
      index.set(city.id, { country, city });
      for (const server of city.children) index.set(server.id, { country, city, server });
    }
  }
  return index;
}

export interface EndpointSource {
  readonly locations: LocationIndex;
  setStickyId(id: string | null): void;
}

type Selection = Partial<LocationEntry>;

const COUNTRY_AREA = /^([a-z]{2})-[a-z]{3}$/;

function candidates(index: LocationIndex, sel: Selection): VpnLocation[] {
  if (sel.server) return [sel.server];
  if (sel.city) return sel.city.children;
  if (sel.country) return sel.country.children.flatMap((city) => city.children);
  const all: VpnLocation[] = [];
  for (const entry of index.values()) if (entry.server) all.push(entry.server);
  return all;
}

function inside(entry: LocationEntry, sel: Selection): boolean {
  if (sel.country && entry.country.id !== sel.country.id) return false;
  if (sel.city && entry.city?.id !== sel.city.id) return false;
  return true;
}

/** Turns a selection into one server, keeping the last chosen one while it fits. */
export function getEndpoints({
  store,
  id,
  stickyId,
}: {
  store: EndpointSource;
  id: string | null;
  stickyId: string | null;
}): ChosenEndpoint | null {
  const index = store.locations;
  let selectionId = id;
  let sel: Selection = selectionId ? { ...index.get(selectionId) } : {};
  if (selectionId && !sel.country) {
    const match = COUNTRY_AREA.exec(selectionId);
    if (match) {
      selectionId = match[1] ?? null;
      sel = selectionId ? { ...index.get(selectionId) } : {};
    }
  }

  let sticky = false;
  if (!sel.server && stickyId) {
    const entry = index.get(stickyId);
    if (entry && inside(entry, sel)) {
      sel = { ...entry };
      sticky = true;
    }
  }

  let list = candidates(index, sel);
  while (list.length === 0) {
    if (sel.server) delete sel.server;
    else if (sel.city) delete sel.city;
    else if (sel.country) delete sel.country;
    else break;
    list = candidates(index, sel);
  }
  const winner = list[0];
  if (!winner) return null;

  store.setStickyId(winner.id);
  const path = [sel.country?.id, sel.city?.id, sel.server?.id].filter(Boolean).join('/') || 'auto';
  logger.info(
    `Selected server ${winner.id} via ID ${selectionId ?? 'null'} and path ${path} (${sticky ? 'sticky' : 'non-sticky'})`,
  );

  const own = index.get(winner.id);
  const label = own ? [own.country.name, own.city?.name, own.server?.name].join(', ') : winner.name;
  return { id: selectionId, label, flag: own?.country.name ?? '', server: winner, ping: 0 };
}
