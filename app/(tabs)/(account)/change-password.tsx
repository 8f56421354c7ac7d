import { observer } from 'mobx-react-lite';
import { Content } from '../../../components/Content';
import { Header } from '../../../components/Header';
import { ThemedText } from '../../../components/ThemedText';

// Frame only: the password change form fills it.
export const ChangePasswordScreen = observer(function ChangePasswordScreen() {
  return (
    <>
      <Header back={true}>
        <ThemedText size="F18" fontFamily="semiBold">
          Change Password
        </ThemedText>
      </Header>
      <Content scroll />
    </>
  );
});

export default ChangePasswordScreen;
