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

// A text goes as it is (the plug-in sends it as UTF-8); bytes as an array of numbers.
function bodyData(body: FetchOptions['body']): string | number[] | null {
  if (body == null) return null;
  return typeof body === 'string' ? body : Array.from(body);
}

// The plug-in answers the body as Base64, which stays near the body's own size.
function toBytes(value: unknown): Uint8Array {
  if (typeof value !== 'string') throw new Error('HTTP body in an unexpected form');
  const text = atob(value);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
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
      data: bodyData(options.body),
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
