import { getInternals } from './internals';
import { invoke, transformCallback } from './core';

export interface VeltoEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventTarget = { kind: 'Any' } | { kind: 'WebviewWindow'; label: string };

export type UnlistenFn = () => Promise<void>;

export async function unlisten(event: string, eventId: number): Promise<void> {
  await invoke('plugin:event|unlisten', { event, eventId });
}

/** Subscribes to a native event; the returned function ends the subscription. */
export async function listen<T>(
  event: string,
  handler: (event: VeltoEvent<T>) => void,
  target: EventTarget = { kind: 'Any' },
): Promise<UnlistenFn> {
  const callbackId = transformCallback<VeltoEvent<T>>(handler);
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target, handler: callbackId });
  } catch (error) {
    getInternals()?.unregisterCallback(callbackId);
    throw error;
  }
  return async () => {
    getInternals()?.unregisterCallback(callbackId);
    await unlisten(event, eventId);
  };
}

export async function once<T>(event: string, handler: (event: VeltoEvent<T>) => void): Promise<UnlistenFn> {
  let stop: UnlistenFn | null = null;
  let fired = false;
  stop = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    handler(e);
    void stop?.();
  });
  return stop;
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload });
}

export async function emitTo(target: EventTarget, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target, event, payload });
}
