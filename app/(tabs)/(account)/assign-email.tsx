import { observer } from 'mobx-react-lite';
import { useEffect, useRef, useState } from 'react';
import {
  Bullets,
  FieldLabel,
  Hint,
  MatchHint,
  StrengthHint,
  SubmitButton,
  messageOf,
} from '../../../components/account/FormParts';
import { Content } from '../../../components/Content';
import { Header } from '../../../components/Header';
import { InfoCard } from '../../../components/InfoCard';
import { PasswordInput } from '../../../components/PasswordInput';
import { ThemedText } from '../../../components/ThemedText';
import { ThemedTextInput } from '../../../components/ThemedTextInput';
import { FIXED_TEXT_LANG } from '../../../locales';
import { router } from '../../../services/router';
import { isEmail, isPasswordMatch, passwordOf, validatePasswordStrength } from '../../../services/textChecks';
import { useRootStore, useUserStore } from '../../../stores/RootStoreContext';
import { BarHeight, Spacing, fontSize, useTheme } from '../../../theme';

export const AssignEmailScreen = observer(function AssignEmailScreen() {
  const root = useRootStore();
  const user = useUserStore();
  const { colors } = useTheme();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [running, setRunning] = useState(false);
  const passwordRef = useRef<HTMLInputElement>(null);
  const confirmRef = useRef<HTMLInputElement>(null);

  const allowed = user.isLoggedIn && user.isDummyAccount;
  useEffect(() => {
    if (!allowed) router.replace('/(tabs)/(account)');
  }, [allowed]);

  const mailOk = isEmail(email);
  const chosen = passwordOf(password);
  const strength = validatePasswordStrength(chosen);
  const canSubmit =
    email.trim() !== '' &&
    password.trim() !== '' &&
    confirmation.trim() !== '' &&
    mailOk &&
    strength === null &&
    isPasswordMatch(chosen, passwordOf(confirmation)) &&
    !running;

  const submit = async () => {
    if (!canSubmit) return;
    setRunning(true);
    try {
      await user.assignEmail(email.trim(), chosen);
      root.toast.success('Email assigned successfully! You can now login with email and password.', FIXED_TEXT_LANG);
      router.back();
    } catch (error) {
      console.error('Assign email error:', error);
      root.toast.error(messageOf(error) || 'Failed to assign email. Please try again.');
    } finally {
      setRunning(false);
    }
  };

  return (
    <>
      <Header back={true}>
        <ThemedText size="F20" fontFamily="bold">
          Add Email Address
        </ThemedText>
      </Header>
      <Content scroll>
        <ThemedText
          size="F14"
          color="textSecondary"
          style={{ display: 'block', textAlign: 'center', lineHeight: '20px' }}
        >
          Upgrade your account by adding an email address and password. This will allow you to login with email instead
          of just your login code.
        </ThemedText>
        <FieldLabel>Email Address</FieldLabel>
        <ThemedTextInput
          value={email}
          onChangeText={setEmail}
          onSubmitEditing={() => mailOk && passwordRef.current?.focus()}
          placeholder="Enter your email address"
          aria-label="Email Address"
          autoCapitalize="none"
          inputMode="email"
          autoComplete="email"
          style={{
            width: '100%',
            boxSizing: 'border-box',
            height: BarHeight.X16,
            padding: `0 ${Spacing.X12}px`,
            fontSize: fontSize.F14,
            background: colors.backgroundSecondary,
            border: `1px solid ${colors.backgroundTertiary}`,
            borderRadius: Spacing.X4,
          }}
        />
        {email !== '' && !mailOk && <Hint color="textError">Please enter a valid email address</Hint>}
        <FieldLabel>Password</FieldLabel>
        <PasswordInput
          ref={passwordRef}
          value={password}
          onChangeText={setPassword}
          placeholder="Choose a password"
          label="Password"
          autoComplete="new-password"
          onSubmitEditing={() => strength === null && confirmRef.current?.focus()}
        />
        <StrengthHint password={password} strength={strength} />
        <FieldLabel>Confirm Password</FieldLabel>
        <PasswordInput
          ref={confirmRef}
          value={confirmation}
          onChangeText={setConfirmation}
          placeholder="Confirm your password"
          label="Confirm Password"
          autoComplete="new-password"
          onSubmitEditing={() => void submit()}
        />
        <MatchHint password={chosen} confirmation={passwordOf(confirmation)} />
        <SubmitButton disabled={!canSubmit} onSubmit={() => void submit()}>
          {running ? 'Adding Email...' : 'Add Email & Password'}
        </SubmitButton>
        <InfoCard title="What happens next:" style={{ marginTop: Spacing.X12 }}>
          <Bullets
            lines={[
              'You can login with either email+password or login code',
              'Your login code will still work as before',
              'Password recovery options will be available',
            ]}
          />
        </InfoCard>
      </Content>
    </>
  );
});

export default AssignEmailScreen;
