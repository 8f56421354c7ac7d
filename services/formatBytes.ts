const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'] as const;

// Halves round up, as people expect of "1.25 KB" at one decimal.
function fixed(value: number, decimals: number): string {
  const scale = 10 ** decimals;
  return (Math.floor(value * scale + 0.5) / scale).toFixed(decimals);
}

/** A byte count for people: "0 B", "1.5 KB"; the unit is chosen before rounding. */
export function formatBytes(value: number, decimals = 1): string {
  if (value === 0) return '0 B';
  const index = Math.min(Math.max(Math.floor(Math.log(value) / Math.log(1024)), 0), UNITS.length - 1);
  return `${fixed(value / 1024 ** index, decimals)} ${UNITS[index]}`;
}

export default formatBytes;
