import { observer } from 'mobx-react-lite';
import { useState, type CSSProperties } from 'react';
import { MdCloudOff } from 'react-icons/md';
import type { LocationEntry, VpnLocation } from '../services/wireguard/types';
import { useRootStore } from '../stores/RootStoreContext';
import type { VpnStore } from '../stores/VpnStore';
import { BorderWidth, Spacing, useTheme } from '../theme';
import { ThemedText } from './ThemedText';

interface Option {
  value: string;
  label: string;
}

export function useVpnStore(): VpnStore {
  const vpn = useRootStore().vpn as VpnStore | null;
  if (!vpn) throw new Error('The VPN store is not part of this root store.');
  return vpn;
}

function serverLabel(server: VpnLocation): string {
  return server.ip || server.name;
}

function LocationList({
  label,
  testId,
  options,
  value,
  onChange,
}: {
  label: string;
  testId: string;
  options: Option[];
  value: string;
  onChange: (value: string) => void;
}) {
  const { colors, mode } = useTheme();
  const style: CSSProperties = {
    width: '100%',
    height: 40,
    background: colors.backgroundTertiary,
    color: colors.textPrimary,
    border: `${BorderWidth.Thin}px solid ${colors.border}`,
    borderRadius: Spacing.X4,
    padding: `0 ${Spacing.X8}px`,
    fontSize: 14,
    cursor: 'pointer',
    outline: 'none',
    colorScheme: mode,
  };
  return (
    <select
      aria-label={label}
      data-testid={testId}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      style={style}
    >
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

const EmptyServers = observer(function EmptyServers() {
  const root = useRootStore();
  const { colors } = useTheme();
  const [busy, setBusy] = useState(false);
  const retry = async () => {
    setBusy(true);
    try {
      await (root.user as { update?: (reason: string) => Promise<unknown> } | null)?.update?.('retry-servers');
    } catch {
      // The refresh reports its own failures; the view only waits for it to settle.
    } finally {
      setBusy(false);
    }
  };
  return (
    <div
      style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', padding: Spacing.X16 }}
      data-testid="no-servers"
    >
      <MdCloudOff size={48} color={colors.textSecondary} style={{ marginBottom: Spacing.X8 }} />
      <ThemedText size="F16" color="textPrimary" style={{ textAlign: 'center', marginBottom: Spacing.X4 }}>
        {root.i18n.t('vpn.location.noServers')}
      </ThemedText>
      <ThemedText size="F12" color="textSecondary" style={{ textAlign: 'center', marginBottom: Spacing.X12 }}>
        {root.i18n.t('vpn.location.noServersDescription')}
      </ThemedText>
      <button
        type="button"
        onClick={() => void retry()}
        disabled={busy}
        aria-busy={busy}
        style={{
          background: colors.backgroundTertiary,
          padding: `${Spacing.X8}px ${Spacing.X16}px`,
          borderRadius: Spacing.X6,
          border: `${BorderWidth.Thin}px solid ${colors.border}`,
          opacity: busy ? 0.6 : 1,
          cursor: busy ? 'default' : 'pointer',
        }}
      >
        {busy ? (
          <span
            role="progressbar"
            style={{
              display: 'inline-block',
              width: 14,
              height: 14,
              borderRadius: '50%',
              border: `2px solid ${colors.textPrimary}`,
              borderTopColor: 'transparent',
              animation: 'kalmir-spin 0.9s linear infinite',
            }}
          />
        ) : (
          <ThemedText size="F14" color="textPrimary">
            {root.i18n.t('vpn.location.retry')}
          </ThemedText>
        )}
      </button>
    </div>
  );
});

/** Country, city and server lists with the breadcrumb of the chosen server. */
export const LocationSelector = observer(function LocationSelector() {
  const root = useRootStore();
  const vpn = useVpnStore();
  const i18n = root.i18n;
  if (vpn.data.locations.length === 0) return <EmptyServers />;

  const countryName = (country: VpnLocation) => i18n.getCountryInfos(country.name).name;
  const byLabel = (a: Option, b: Option) => a.label.localeCompare(b.label, i18n.currentLanguageShort);
  const auto: Option = { value: '', label: i18n.t('vpn.location.autoTitle') };

  const id = vpn.settings.id;
  const selection: Partial<LocationEntry> = (id ? vpn.locations.get(id) : undefined) ?? {};
  const chosenId = vpn.chosenEndpoints?.server.id;
  const display: Partial<LocationEntry> = (chosenId ? vpn.locations.get(chosenId) : undefined) ?? selection;

  const crumbs = [
    display.country && countryName(display.country),
    display.city?.name,
    display.server && serverLabel(display.server),
  ].filter(Boolean);

  const countries = vpn.data.locations.map((c) => ({ value: c.id, label: countryName(c) })).sort(byLabel);
  const cities = (display.country?.children ?? []).map((c) => ({ value: c.id, label: c.name })).sort(byLabel);
  const servers = (display.city?.children ?? []).map((s) => ({ value: s.id, label: serverLabel(s) })).sort(byLabel);

  const choose = (value: string, fallback: string | null) => {
    void vpn
      .updateSettings({ reason: 'dropdown', enabled: false, id: value || fallback })
      .catch((error: unknown) => vpn.logger.warn('Choosing a location failed:', error));
  };

  return (
    <div style={{ width: '100%' }}>
      {crumbs.length > 0 && (
        <div style={{ textAlign: 'center', marginBottom: Spacing.X4 }}>
          <ThemedText size="F12" color="textSecondary" data-testid="location-breadcrumb">
            {crumbs.join(' \u203a ')}
          </ThemedText>
        </div>
      )}
      <div
        style={{
          display: 'flex',
          flexDirection: 'column',
          gap: Spacing.X8,
          padding: `${Spacing.X8}px ${Spacing.X16}px`,
        }}
      >
        <LocationList
          label={i18n.t('vpn.location.countryList')}
          testId="location-country"
          options={[auto, ...countries]}
          value={selection.country?.id ?? ''}
          onChange={(v) => choose(v, null)}
        />
        {cities.length > 0 && (
          <LocationList
            label={i18n.t('vpn.location.cityList')}
            testId="location-city"
            options={[auto, ...cities]}
            value={selection.city?.id ?? ''}
            onChange={(v) => choose(v, selection.country?.id ?? null)}
          />
        )}
        {servers.length > 0 && (
          <LocationList
            label={i18n.t('vpn.location.serverList')}
            testId="location-server"
            options={[auto, ...servers]}
            value={selection.server?.id ?? ''}
            onChange={(v) => choose(v, selection.city?.id ?? null)}
          />
        )}
      </div>
    </div>
  );
});
