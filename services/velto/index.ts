export * from './core';
export * from './event';
export { fetch, type FetchOptions, type FetchResponse } from './http';
export * from './plugins';
export type { VeltoInternals, VeltoOsInfo } from './internals';
