import { observer } from 'mobx-react-lite';
import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { FadeDown } from '../../../components/FadeDown';
import { Header } from '../../../components/Header';
import { useDebounce } from '../../../components/hooks';
import { ThemedButton } from '../../../components/ThemedButton';
import { ThemedText } from '../../../components/ThemedText';
import { ThemedTextInput } from '../../../components/ThemedTextInput';
import { FIXED_TEXT_LANG } from '../../../locales';
import { isApiError } from '../../../services/api';
import { router } from '../../../services/router';
import { isEmail, isLoginCode, passwordOf } from '../../../services/textChecks';
import { useRootStore, useUserStore } from '../../../stores/RootStoreContext';
import { BarHeight, BorderWidth, Spacing, fontFamilyStyles, fontSize, useTheme } from '../../../theme';

const RESET_ERRORS: Record<string, string> = {
  user_not_found: 'No account found with this email address.',
  invalid_email: 'Please enter a valid email address.',
  rate_limit_exceeded: 'Too many requests. Please try again later.',
};
const RESET_FALLBACK = 'Failed to send reset email. Please try again.';

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : '';
}

/** Sign-in by e-mail and password or by a 12-digit login code; also the reset link. */
export const LoginScreen = observer(function LoginScreen() {
  const root = useRootStore();
  const user = useUserStore();
  const { colors } = useTheme();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [isLoggingIn, setIsLoggingIn] = useState(false);
  const [isSendingReset, setIsSendingReset] = useState(false);
  const [resetSent, setResetSent] = useState(false);
  const passwordRef = useRef<HTMLInputElement>(null);
  const running = useRef(false);
  const autoGuard = useRef(false);

  const isCode = isLoginCode(email);
  const isMail = isEmail(email);
  const canSubmit = (isMail && password.trim() !== '') || isCode;
  const showSignIn = isMail && password.trim() !== '';

  const submit = useCallback(async () => {
    if (!canSubmit || running.current) return;
    running.current = true;
    setIsLoggingIn(true);
    const username = email.trim();
    try {
      await user.login(username, isCode ? username : passwordOf(password));
      router.replace('/(tabs)/(account)');
    } catch (error) {
      root.toast.show({
        type: 'error',
        title: 'Login Failed',
        text: messageOf(error) || 'Login failed. Please try again.',
      });
    } finally {
      running.current = false;
      setIsLoggingIn(false);
    }
  }, [canSubmit, email, isCode, password, root, user]);

  const debouncedSubmit = useDebounce(() => void submit(), 50);

  // A complete code signs in at once, once per time it is typed or pasted.
  useEffect(() => {
    if (!isCode) {
      autoGuard.current = false;
      return;
    }
    if (autoGuard.current) return;
    autoGuard.current = true;
    void submit();
  }, [isCode, submit]);

  useEffect(() => {
    if (user.isLoggedIn) router.replace('/(tabs)/(account)');
  }, [user.isLoggedIn]);

  const sendReset = async () => {
    if (!isMail || isSendingReset || resetSent) return;
    setIsSendingReset(true);
    try {
      await user.forgotPassword(email.trim());
      setResetSent(true);
      setIsSendingReset(false);
      root.toast.success('Check your email for the reset link', FIXED_TEXT_LANG);
    } catch (error) {
      setIsSendingReset(false);
      const text = isApiError(error) ? (RESET_ERRORS[error.code] ?? (error.message || RESET_FALLBACK)) : RESET_FALLBACK;
      root.toast.error(text);
    }
  };

  const field: CSSProperties = {
    borderRadius: Spacing.X8,
    padding: Spacing.X10,
    background: colors.backgroundSecondary,
    border: `${BorderWidth.Bold}px solid ${colors.border}`,
    height: BarHeight.X20,
    boxSizing: 'border-box',
    fontSize: fontSize.F16,
  };

  return (
    <div
      style={{ flex: 1, display: 'flex', flexDirection: 'column', padding: Spacing.X16, overflowY: 'auto' }}
      data-testid="login-screen"
      data-scroll="true"
    >
      <div style={{ flex: 1 }} />
      <div style={{ display: 'flex', flexDirection: 'column', gap: Spacing.X16 }}>
        <div
          style={{
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            marginBottom: Spacing.X24,
            gap: Spacing.X4,
          }}
        >
          <ThemedText size="F24" fontFamily="bold" role="heading" aria-level={1}>
            Welcome Back
          </ThemedText>
          <ThemedText size="F16" color="textSecondary">
            Sign in to your account
          </ThemedText>
        </div>
        <ThemedTextInput
          autoFocus
          value={email}
          onChangeText={(text) => {
            setEmail(text);
            setResetSent(false);
          }}
          onSubmitEditing={() => (isMail ? passwordRef.current?.focus() : debouncedSubmit())}
          placeholder="Enter your email or 12-digit login code"
          aria-label="Email or login code"
          autoCapitalize="none"
          autoComplete="username"
          inputMode={isCode ? 'numeric' : 'email'}
          editable={!isLoggingIn}
          style={field}
        />
        <FadeDown show={isMail}>
          <ThemedTextInput
            ref={passwordRef}
            value={password}
            onChangeText={setPassword}
            onSubmitEditing={debouncedSubmit}
            placeholder="Password"
            aria-label="Password"
            secureTextEntry
            autoComplete="current-password"
            editable={!isLoggingIn}
            style={field}
          />
        </FadeDown>
        <FadeDown show={showSignIn} delay={50}>
          <ThemedButton variant="primary" disabled={!canSubmit || isLoggingIn} onClick={debouncedSubmit}>
            <ThemedText size="F16" fontFamily="bold" color="textInverse">
              {isLoggingIn ? 'Signing in...' : 'Sign In'}
            </ThemedText>
          </ThemedButton>
        </FadeDown>
        <FadeDown show={isMail} delay={100}>
          <ThemedButton
            variant="text"
            disabled={isSendingReset || resetSent}
            onClick={() => void sendReset()}
            style={{ alignSelf: 'center' }}
          >
            <ThemedText
              size="F14"
              color={resetSent ? 'textSecondary' : 'primary'}
              style={{ ...fontFamilyStyles.medium }}
            >
              {isSendingReset ? 'Sending...' : resetSent ? 'Reset link sent' : 'Forgot password?'}
            </ThemedText>
          </ThemedButton>
        </FadeDown>
      </div>
      <div style={{ flex: 1 }} />
    </div>
  );
});

export default function LoginRoute() {
  return (
    <>
      <Header back={true}>
        <ThemedText size="F18" fontFamily="semiBold">
          Login
        </ThemedText>
      </Header>
      <LoginScreen />
    </>
  );
}
