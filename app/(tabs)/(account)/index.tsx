import { observer } from 'mobx-react-lite';
import { Content } from '../../../components/Content';
import { Header } from '../../../components/Header';
import { ThemedText } from '../../../components/ThemedText';

// Frame only: the account page fills it.
export const AccountScreen = observer(function AccountScreen() {
  return (
    <>
      <Header back={false}>
        <ThemedText size="F18" fontFamily="semiBold">
          Account
        </ThemedText>
      </Header>
      <Content scroll />
    </>
  );
});

export default AccountScreen;
