import { observer } from 'mobx-react-lite';
import { useEffect, useState, type CSSProperties } from 'react';
import { MdLockReset, MdVisibility, MdVisibilityOff } from 'react-icons/md';
import { FieldLabel, Hint } from '../../../components/account/FormParts';
import { Content } from '../../../components/Content';
import { Header } from '../../../components/Header';
import { ThemedButton } from '../../../components/ThemedButton';
import { ThemedText } from '../../../components/ThemedText';
import { ThemedTextInput } from '../../../components/ThemedTextInput';
import { useLocalSearchParams } from '../../../components/router';
import { router } from '../../../services/router';
import { passwordOf } from '../../../services/textChecks';
import { useUserStore } from '../../../stores/RootStoreContext';
import { BarHeight, IconSize, Spacing, fontSize, useTheme } from '../../../theme';

function HiddenField({
  value,
  onChangeText,
  placeholder,
  label,
  onSubmitEditing,
}: {
  value: string;
  onChangeText: (t: string) => void;
  placeholder: string;
  label: string;
  onSubmitEditing?: () => void;
}) {
  const { colors } = useTheme();
  const [shown, setShown] = useState(false);
  return (
    <div style={{ position: 'relative', display: 'flex' }}>
      <ThemedTextInput
        value={value}
        onChangeText={onChangeText}
        placeholder={placeholder}
        aria-label={label}
        secureTextEntry={!shown}
        autoCapitalize="none"
        autoComplete="new-password"
        onSubmitEditing={onSubmitEditing}
        style={{
          ...fieldStyle(colors.backgroundSecondary, colors.backgroundTertiary),
          paddingRight: IconSize.X11 + Spacing.X4,
        }}
      />
      <ThemedButton
        variant="text"
        aria-label={shown ? 'Hide password' : 'Show password'}
        onClick={() => setShown((s) => !s)}
        style={{ position: 'absolute', right: 4, top: 4, height: BarHeight.X14, padding: `0 ${Spacing.X10}px` }}
      >
        {shown ? (
          <MdVisibility size={IconSize.X5} color={colors.textSecondary} />
        ) : (
          <MdVisibilityOff size={IconSize.X5} color={colors.textSecondary} />
        )}
      </ThemedButton>
    </div>
  );
}

function fieldStyle(background: string, border: string): CSSProperties {
  return {
    flex: 1,
    width: '100%',
    boxSizing: 'border-box',
    height: BarHeight.X16,
    padding: `0 ${Spacing.X12}px`,
    fontSize: fontSize.F14,
    background,
    border: `1px solid ${border}`,
    borderRadius: Spacing.X4,
  };
}

export const ResetPasswordScreen = observer(function ResetPasswordScreen() {
  const user = useUserStore();
  const { colors } = useTheme();
  const params = useLocalSearchParams();
  const fromLink = typeof params.token === 'string' && params.token !== '';
  const [token, setToken] = useState(fromLink ? params.token! : '');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [running, setRunning] = useState(false);

  useEffect(() => {
    if (user.isLoggedIn) router.replace('/(tabs)/(account)');
  }, [user.isLoggedIn]);

  const chosen = passwordOf(password);
  const canSubmit = token !== '' && chosen.length >= 8 && passwordOf(confirmation) === chosen && !running;

  const submit = async () => {
    if (!canSubmit) return;
    setRunning(true);
    try {
      // A reply with a token signs the user in; the guard above then leaves.
      await user.resetPassword(token, chosen);
    } catch {
      // Nothing to show: the fields stay as typed for another try.
    } finally {
      setRunning(false);
    }
  };

  return (
    <>
      <Header back={true}>
        <ThemedText size="F18" fontFamily="semiBold">
          Reset Password
        </ThemedText>
      </Header>
      <Content scroll>
        <div
          style={{
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            gap: Spacing.X4,
            marginBottom: Spacing.X8,
          }}
        >
          <div
            style={{
              width: 80,
              height: 80,
              borderRadius: 40,
              background: colors.backgroundSecondary,
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
            }}
          >
            <MdLockReset size={IconSize.X10} color={colors.primary} aria-hidden />
          </div>
          <ThemedText size="F24" fontFamily="bold" style={{ textAlign: 'center' }}>
            Create New Password
          </ThemedText>
          <ThemedText size="F14" color="textSecondary" style={{ textAlign: 'center' }}>
            Enter your new password below. Make sure it's at least 8 characters long.
          </ThemedText>
        </div>
        {!fromLink && (
          <>
            <FieldLabel>Reset Token</FieldLabel>
            <ThemedTextInput
              value={token}
              onChangeText={setToken}
              placeholder="Enter reset token from email"
              aria-label="Reset Token"
              autoCapitalize="none"
              style={fieldStyle(colors.backgroundSecondary, colors.backgroundTertiary)}
            />
          </>
        )}
        <FieldLabel>New Password</FieldLabel>
        <HiddenField
          value={password}
          onChangeText={setPassword}
          placeholder="Enter new password"
          label="New Password"
        />
        <FieldLabel>Confirm Password</FieldLabel>
        <HiddenField
          value={confirmation}
          onChangeText={setConfirmation}
          placeholder="Confirm new password"
          label="Confirm Password"
          onSubmitEditing={() => void submit()}
        />
        {password !== '' && chosen.length < 8 && (
          <Hint color="textError" italic={false}>
            Password must be at least 8 characters long
          </Hint>
        )}
        {confirmation !== '' && passwordOf(confirmation) !== chosen && (
          <Hint color="textError" italic={false}>
            Passwords do not match
          </Hint>
        )}
        <ThemedButton
          variant="primary"
          disabled={!canSubmit}
          onClick={() => void submit()}
          style={{ marginTop: Spacing.X12, width: '100%' }}
        >
          <ThemedText size="F16" fontFamily="bold" color="textOnPrimary">
            {running ? 'Resetting...' : 'Reset Password'}
          </ThemedText>
        </ThemedButton>
      </Content>
    </>
  );
});

export default ResetPasswordScreen;
