import { observer } from 'mobx-react-lite';
import { useEffect, useRef, useState } from 'react';
import {
  Bullets,
  FieldLabel,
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
import { FIXED_TEXT_LANG } from '../../../locales';
import { router } from '../../../services/router';
import { isPasswordMatch, passwordOf, validatePasswordStrength } from '../../../services/textChecks';
import { useRootStore, useUserStore } from '../../../stores/RootStoreContext';
import { Spacing } from '../../../theme';

export const ChangePasswordScreen = observer(function ChangePasswordScreen() {
  const root = useRootStore();
  const user = useUserStore();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [running, setRunning] = useState(false);
  const nextRef = useRef<HTMLInputElement>(null);
  const confirmRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!user.isLoggedIn) router.replace('/(tabs)/(account)/login');
  }, [user.isLoggedIn]);

  const [currentPassword, newPassword] = [passwordOf(current), passwordOf(next)];
  const strength = validatePasswordStrength(newPassword);
  const canSubmit = current.trim() !== '' && next.trim() !== '' && confirmation.trim() !== '' && !running;

  const submit = async () => {
    if (!canSubmit) return;
    // The first failing check explains itself and ends the submit.
    const problem =
      (current.trim() === '' && 'Please enter your current password') ||
      (next.trim() === '' && 'Please enter a new password') ||
      strength ||
      (!isPasswordMatch(newPassword, passwordOf(confirmation)) && 'New passwords do not match') ||
      (currentPassword === newPassword && 'New password must be different from current password') ||
      null;
    if (problem) {
      root.toast.error(problem, FIXED_TEXT_LANG);
      return;
    }
    setRunning(true);
    try {
      await user.changePassword(currentPassword, newPassword);
      root.toast.success('Password changed successfully', FIXED_TEXT_LANG);
      router.replace('/(tabs)/(account)');
    } catch (error) {
      console.error('Change password error:', error);
      root.toast.error(messageOf(error) || 'Failed to change password. Please try again.');
    } finally {
      setRunning(false);
    }
  };

  return (
    <>
      <Header back={true}>
        <ThemedText size="F20" fontFamily="bold">
          Change Password
        </ThemedText>
      </Header>
      <Content scroll>
        <FieldLabel>Current Password</FieldLabel>
        <PasswordInput
          value={current}
          onChangeText={setCurrent}
          placeholder="Enter current password"
          label="Current Password"
          autoComplete="current-password"
          onSubmitEditing={() => current.trim() !== '' && nextRef.current?.focus()}
        />
        <FieldLabel>New Password</FieldLabel>
        <PasswordInput
          ref={nextRef}
          value={next}
          onChangeText={setNext}
          placeholder="Enter new password"
          label="New Password"
          autoComplete="new-password"
          onSubmitEditing={() => strength === null && confirmRef.current?.focus()}
        />
        <StrengthHint password={next} strength={strength} />
        <FieldLabel>Confirm New Password</FieldLabel>
        <PasswordInput
          ref={confirmRef}
          value={confirmation}
          onChangeText={setConfirmation}
          placeholder="Confirm new password"
          label="Confirm New Password"
          autoComplete="new-password"
          onSubmitEditing={() => void submit()}
        />
        <MatchHint password={newPassword} confirmation={passwordOf(confirmation)} />
        <SubmitButton disabled={!canSubmit} onSubmit={() => void submit()}>
          {running ? 'Changing Password...' : 'Change Password'}
        </SubmitButton>
        <InfoCard title="Password Requirements:" style={{ marginTop: Spacing.X12 }}>
          <Bullets
            lines={[
              'Minimum 8 characters long',
              'Must be different from current password',
              "You'll be logged out after changing",
            ]}
          />
        </InfoCard>
      </Content>
    </>
  );
});

export default ChangePasswordScreen;
