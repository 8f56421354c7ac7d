import { observer } from 'mobx-react-lite';
import { Content } from '../../../components/Content';
import { Header } from '../../../components/Header';
import { ThemedText } from '../../../components/ThemedText';

// Frame only: the e-mail form fills it.
export const AssignEmailScreen = observer(function AssignEmailScreen() {
  return (
    <>
      <Header back={true}>
        <ThemedText size="F18" fontFamily="semiBold">
          Assign Email
        </ThemedText>
      </Header>
      <Content scroll />
    </>
  );
});

export default AssignEmailScreen;
