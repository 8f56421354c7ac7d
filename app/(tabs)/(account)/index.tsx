import { observer } from 'mobx-react-lite';
import { useEffect, type ReactNode } from 'react';
import type { IconType } from 'react-icons';
import { MdContentCopy, MdEmail, MdLock, MdLogout, MdRefresh } from 'react-icons/md';
import { Content } from '../../../components/Content';
import { Divider } from '../../../components/Divider';
import { Header } from '../../../components/Header';
import { ThemedButton } from '../../../components/ThemedButton';
import { ThemedText } from '../../../components/ThemedText';
import { FIXED_TEXT_LANG } from '../../../locales';
import type { Subscription, SubscriptionStatus } from '../../../services/api';
import { router } from '../../../services/router';
import { useRootStore, useUserStore } from '../../../stores/RootStoreContext';
import { IconSize, Spacing, useTheme, type ColorRole } from '../../../theme';
import { LoginScreen } from './login';

export const STATUS_LOOK: Record<SubscriptionStatus, { label: string; color: ColorRole }> = {
  active: { label: 'Active', color: 'primary' },
  'pending-cancel': { label: 'Pending Cancellation', color: 'textWarning' },
  cancelled: { label: 'Cancelled', color: 'textError' },
  expired: { label: 'Expired', color: 'textError' },
  pending: { label: 'Pending', color: 'textSecondary' },
  'on-hold': { label: 'On Hold', color: 'textSecondary' },
  trash: { label: 'Deleted', color: 'textSecondary' },
};

/** The colour's red, green and blue with the given alpha byte in place of its own. */
export function withAlpha(color: string, alpha: number): string {
  const hex = alpha.toString(16).padStart(2, '0');
  if (/^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$/.test(color)) return color.slice(0, 7) + hex;
  if (/^#[0-9a-fA-F]{3}$/.test(color)) return '#' + [...color.slice(1)].map((c) => c + c).join('') + hex;
  const rgb = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/.exec(color);
  if (rgb) return `rgba(${rgb[1]}, ${rgb[2]}, ${rgb[3]}, ${Math.round((alpha / 255) * 1000) / 1000})`;
  return color;
}

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

// A date-only text names a calendar day, not UTC midnight (which is the day before west of
// UTC), so it is read as that day in local time.
function formatDate(text: string): string {
  const day = DATE_ONLY.exec(text);
  let date = new Date(text);
  if (day) {
    date = new Date(0);
    date.setFullYear(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
    date.setHours(0, 0, 0, 0);
  }
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString();
}

function Section({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section style={{ display: 'flex', flexDirection: 'column', gap: Spacing.X6, padding: `${Spacing.X8}px 0` }}>
      <ThemedText size="F18" fontFamily="bold" role="heading" aria-level={2}>
        {title}
      </ThemedText>
      {children}
    </section>
  );
}

function Row({ label, children }: { label: string; children?: ReactNode }) {
  return (
    <div
      style={{
        display: 'flex',
        flexDirection: 'row',
        justifyContent: 'space-between',
        alignItems: 'center',
        gap: Spacing.X4,
      }}
    >
      <ThemedText size="F14" color="textSecondary">
        {label}
      </ThemedText>
      <div style={{ display: 'flex', flexDirection: 'row', alignItems: 'center', gap: Spacing.X2 }}>{children}</div>
    </div>
  );
}

export function SubscriptionCard({ subscription }: { subscription: Subscription }) {
  const { colors } = useTheme();
  const look = STATUS_LOOK[subscription.status];
  const { product, date } = subscription;
  const dates = (
    [
      ['Started: ', date.start],
      ['Next Payment: ', date.next_payment],
      ['Cancelled: ', date.cancelled],
      ['Ends: ', date.end],
    ] as const
  ).filter(([, value]) => value);
  return (
    <div
      style={{
        background: colors.backgroundSecondary,
        borderRadius: 8,
        padding: Spacing.X8,
        display: 'flex',
        flexDirection: 'column',
        gap: Spacing.X2,
      }}
      data-testid="subscription-card"
    >
      <div
        style={{
          display: 'flex',
          flexDirection: 'row',
          justifyContent: 'space-between',
          alignItems: 'center',
          gap: Spacing.X4,
        }}
      >
        <ThemedText size="F16" fontFamily="bold">
          {product ? product.name : 'Unknown Product'}
        </ThemedText>
        <ThemedText
          size="F12"
          color={look.color}
          style={{
            background: withAlpha(colors[look.color], 0x20),
            borderRadius: 12,
            padding: `${Spacing.X2}px ${Spacing.X5}px`,
          }}
          data-testid="subscription-status"
        >
          {look.label}
        </ThemedText>
      </div>
      {product && (
        <ThemedText size="F14" color="textSecondary">
          Connections: {product.connections}
        </ThemedText>
      )}
      {dates.map(([label, value]) => (
        <ThemedText key={label} size="F12" color="textSecondary">
          {label}
          {formatDate(value!)}
        </ThemedText>
      ))}
    </div>
  );
}

function ActionButton({
  icon: Icon,
  text,
  danger = false,
  onClick,
}: {
  icon: IconType;
  text: string;
  danger?: boolean;
  onClick: () => void;
}) {
  const { colors } = useTheme();
  const color: ColorRole = danger ? 'textError' : 'textPrimary';
  return (
    <ThemedButton
      variant="secondary"
      onClick={onClick}
      style={{
        justifyContent: 'flex-start',
        gap: Spacing.X6,
        ...(danger ? { background: withAlpha(colors.textError, 0x10) } : {}),
      }}
    >
      <Icon size={IconSize.X5} color={colors[color]} aria-hidden />
      <ThemedText size="F16" color={color}>
        {text}
      </ThemedText>
    </ThemedButton>
  );
}

/** The account tab's first screen: the account when signed in, else the sign-in screen. */
export const AccountScreen = observer(function AccountScreen() {
  const root = useRootStore();
  const user = useUserStore();
  const { colors } = useTheme();

  useEffect(() => {
    user.update('AccountScreen').catch(() => {
      // The refresh reports its own failures.
    });
  }, [user]);

  if (!user.isLoggedIn || !user.user) return <LoginScreen />;
  const account = user.user;

  const copyCode = async () => {
    try {
      await navigator.clipboard.writeText(account.login ?? '');
      root.toast.success('Login code copied to clipboard', FIXED_TEXT_LANG);
    } catch (error) {
      console.warn('Copying the login code failed:', error);
    }
  };

  return (
    <>
      <Header back={false}>
        <ThemedText size="F20" fontFamily="bold">
          Account
        </ThemedText>
      </Header>
      <Content scroll>
        <Section title="Account Information">
          {account.email != null && (
            <Row label="Email:">
              <ThemedText size="F14">{account.email}</ThemedText>
            </Row>
          )}
          {user.isDummyAccount && (
            <Row label="Login Code:">
              <ThemedText size="F14" fontFamily="mono" data-testid="login-code">
                {account.login}
              </ThemedText>
              <ThemedButton variant="text" aria-label="Copy login code" onClick={() => void copyCode()}>
                <MdContentCopy size={IconSize.X4} color={colors.textSecondary} />
              </ThemedButton>
            </Row>
          )}
          <Row label="Status:">
            <ThemedText size="F14" color={user.isPremium ? 'primary' : 'textPrimary'} data-testid="account-status">
              {user.isPremium ? 'Premium' : 'Free'}
            </ThemedText>
          </Row>
        </Section>
        <Divider />
        <Section title="Subscriptions">
          {account.subscriptions.length === 0 ? (
            <ThemedText size="F14" color="textSecondary" style={{ textAlign: 'center', fontStyle: 'italic' }}>
              No subscriptions found
            </ThemedText>
          ) : (
            account.subscriptions.map((s, i) => <SubscriptionCard key={i} subscription={s} />)
          )}
        </Section>
        <Divider />
        <Section title="Quick Actions">
          {user.isDummyAccount ? (
            <ActionButton
              icon={MdEmail}
              text="Add Email & Password"
              onClick={() => router.push('/(tabs)/(account)/assign-email')}
            />
          ) : (
            <ActionButton
              icon={MdLock}
              text="Change Password"
              onClick={() => router.push('/(tabs)/(account)/change-password')}
            />
          )}
          <ActionButton
            icon={MdRefresh}
            text="Refresh Account Data"
            onClick={() => void user.update('manual-refresh').catch(() => {})}
          />
          <ActionButton icon={MdLogout} text="Sign Out" danger onClick={() => void user.logout().catch(() => {})} />
        </Section>
      </Content>
    </>
  );
});

export default AccountScreen;
