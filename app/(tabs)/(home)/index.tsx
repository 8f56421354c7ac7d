import { observer } from 'mobx-react-lite';
import { MdArrowDownward, MdArrowUpward } from 'react-icons/md';
import { Content } from '../../../components/Content';
import { GradientBackground } from '../../../components/GradientBackground';
import { Header } from '../../../components/Header';
import { LocationSelector, useVpnStore } from '../../../components/LocationSelector';
import { Logo } from '../../../components/Logo';
import { Switch } from '../../../components/Switch';
import { ThemedText } from '../../../components/ThemedText';
import { formatBytes } from '../../../services/formatBytes';
import { BarHeight, IconSize, Spacing, useTheme } from '../../../theme';

const SpeedLine = observer(function SpeedLine() {
  const vpn = useVpnStore();
  const { colors } = useTheme();
  const item = (Icon: typeof MdArrowUpward, value: number, name: string) => (
    <div
      style={{ display: 'flex', flexDirection: 'row', alignItems: 'center', gap: Spacing.X2 }}
      data-testid={`speed-${name}`}
    >
      <Icon size={IconSize.X4} color={colors.textSecondary} />
      <ThemedText size="F12" color="textSecondary">{`${formatBytes(value)}/s`}</ThemedText>
    </div>
  );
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
          {item(MdArrowUpward, vpn.speed.tx.speed, 'up')}
          {item(MdArrowDownward, vpn.speed.rx.speed, 'down')}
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
  return <Switch connectionState={vpn.state} onPress={() => void toggle()} />;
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
