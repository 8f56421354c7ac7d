import { computed } from 'mobx';
import { observer } from 'mobx-react-lite';
import { useMemo } from 'react';
import { MdArrowDownward, MdArrowUpward } from 'react-icons/md';
import { Content } from '../../../components/Content';
import { GradientBackground } from '../../../components/GradientBackground';
import { Header } from '../../../components/Header';
import { LocationSelector, useVpnStore } from '../../../components/LocationSelector';
import { Logo } from '../../../components/Logo';
import { Switch } from '../../../components/Switch';
import { ThemedText } from '../../../components/ThemedText';
import { formatBytes } from '../../../services/formatBytes';
import { useRootStore } from '../../../stores/RootStoreContext';
import type { SpeedMeter } from '../../../stores/VpnStore';
import { BarHeight, IconSize, Spacing, useTheme } from '../../../theme';

// A meter changes with every status poll; its text far less often. Each item reads the text
// alone, so a new number that reads the same redraws nothing.
const SpeedItem = observer(function SpeedItem({
  Icon,
  meter,
  name,
}: {
  Icon: typeof MdArrowUpward;
  meter: SpeedMeter;
  name: string;
}) {
  const { colors } = useTheme();
  const text = useMemo(() => computed(() => `${formatBytes(meter.speed)}/s`), [meter]);
  return (
    <div
      style={{ display: 'flex', flexDirection: 'row', alignItems: 'center', gap: Spacing.X2 }}
      data-testid={`speed-${name}`}
    >
      <Icon size={IconSize.X4} color={colors.textSecondary} />
      <ThemedText size="F12" color="textSecondary">
        {text.get()}
      </ThemedText>
    </div>
  );
});

const SpeedLine = observer(function SpeedLine() {
  const vpn = useVpnStore();
  return (
    <div
      style={{
        display: 'flex',
        flexDirection: 'row',
        justifyContent: 'center',
        alignItems: 'center',
        height: BarHeight.X8,
        gap: Spacing.X10,
      }}
      data-testid="speed-line"
    >
      {vpn.state === 'connected' && (
        <>
          <SpeedItem Icon={MdArrowUpward} meter={vpn.speed.tx} name="up" />
          <SpeedItem Icon={MdArrowDownward} meter={vpn.speed.rx} name="down" />
        </>
      )}
    </div>
  );
});

const PowerSwitch = observer(function PowerSwitch() {
  const vpn = useVpnStore();
  const toggle = () =>
    vpn
      .updateSettings({ reason: 'switch-press', enabled: !vpn.settings.enabled })
      .catch((error: unknown) => vpn.logger.warn('Switching failed:', error));
  const { i18n } = useRootStore();
  // Read so that the switch's words follow a change of language.
  void i18n.currentLanguage;
  return (
    <Switch
      connectionState={vpn.state}
      checked={vpn.settings.enabled}
      // Every press is the usual toggle, a failed start included; only an unreachable daemon
      // leaves nothing to switch.
      disabled={vpn.activeIssue !== null}
      onPress={() => void toggle()}
      label={i18n.t('settings.sections.vpn')}
      stateText={i18n.t(`vpn.state.${vpn.state}`)}
    />
  );
});

export const HomeScreen = observer(function HomeScreen() {
  return (
    <GradientBackground style={{ position: 'relative' }}>
      <Header back={false} />
      <Content>
        <div
          style={{
            flex: 1,
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            justifyContent: 'space-between',
            minHeight: 0,
          }}
        >
          <div style={{ paddingTop: Spacing.X16 }}>
            <Logo width={160} />
          </div>
          <div style={{ width: '100%' }}>
            <LocationSelector />
            <SpeedLine />
          </div>
          <div />
        </div>
        <div style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', minHeight: 0 }}>
          <PowerSwitch />
        </div>
      </Content>
      <div style={{ position: 'absolute', right: 0, bottom: 0, lineHeight: 0 }}>
        <Logo variant="inverted" width={80} />
      </div>
    </GradientBackground>
  );
});

export default HomeScreen;
