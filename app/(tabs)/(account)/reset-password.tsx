import { observer } from 'mobx-react-lite';
import { Content } from '../../../components/Content';
import { Header } from '../../../components/Header';
import { ThemedText } from '../../../components/ThemedText';

// Frame only: the password reset form fills it.
export const ResetPasswordScreen = observer(function ResetPasswordScreen() {
  return (
    <>
      <Header back={true}>
        <ThemedText size="F18" fontFamily="semiBold">
          Reset Password
        </ThemedText>
      </Header>
      <Content scroll />
    </>
  );
});

export default ResetPasswordScreen;
