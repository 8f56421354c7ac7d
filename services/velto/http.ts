import { z } from '../zod';
import { invoke } from './core';

// Thin wrappers over the HTTP plug-in; argument shapes follow the plug-in's commands.

export interface FetchOptions {
  method?: string;
  headers?: Record<string, string> | [string, string][];
  body?: string | Uint8Array | null;
  signal?: AbortSignal;
}

export interface FetchResponse {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  ok: boolean;
  bytes(): Uint8Array;
  text(): string;
}

const SendReply = z.object({
  status: z.number(),
  statusText: z._default(z.string(), ''),
  url: z._default(z.string(), ''),
  headers: z._default(z.array(z.tuple([z.string(), z.string()])), []),
  rid: z.number(),
});

function headerPairs(headers: FetchOptions['headers']): [string, string][] {
  if (!headers) return [];
  return Array.isArray(headers) ? headers.map(([k, v]) => [k, v]) : Object.entries(headers);
}

function bodyBytes(body: FetchOptions['body']): number[] | null {
  if (body == null) return null;
  const bytes = typeof body === 'string' ? new TextEncoder().encode(body) : body;
  return Array.from(bytes);
}

function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new Error('HTTP body in an unexpected form');
}

/** An HTTP request carried out by the native HTTP client. Rejects with the plug-in's text. */
export async function fetch(url: string, options: FetchOptions = {}): Promise<FetchResponse> {
  const { signal } = options;
  if (signal?.aborted) throw new Error('Request canceled');
  const rid = await invoke<number>('plugin:http|fetch', {
    clientConfig: {
      method: (options.method ?? 'GET').toUpperCase(),
      url,
      headers: headerPairs(options.headers),
      data: bodyBytes(options.body),
    },
  });
  const cancel = () => void invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  signal?.addEventListener('abort', cancel, { once: true });
  try {
    const reply = SendReply.parse(await invoke('plugin:http|fetch_send', { rid }));
    const body = toBytes(await invoke('plugin:http|fetch_read_body', { rid: reply.rid }));
    return {
      status: reply.status,
      statusText: reply.statusText,
      url: reply.url,
      headers: reply.headers,
      ok: reply.status >= 200 && reply.status < 300,
      bytes: () => body,
      text: () => new TextDecoder().decode(body),
    };
  } finally {
    signal?.removeEventListener('abort', cancel);
  }
}
