import { observer } from 'mobx-react-lite';
import { Content } from '../../../components/Content';
import { Header } from '../../../components/Header';
import { ThemedText } from '../../../components/ThemedText';

// Frame only: the sign-in form fills it.
export const LoginScreen = observer(function LoginScreen() {
  return (
    <>
      <Header back={true}>
        <ThemedText size="F18" fontFamily="semiBold">
          Login
        </ThemedText>
      </Header>
      <Content scroll />
    </>
  );
});

export default LoginScreen;
