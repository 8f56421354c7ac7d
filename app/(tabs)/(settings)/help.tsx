import { observer } from 'mobx-react-lite';
import { Content } from '../../../components/Content';
import { Header } from '../../../components/Header';
import { ThemedText } from '../../../components/ThemedText';

// Frame only: the help page fills it.
export const HelpScreen = observer(function HelpScreen() {
  return (
    <>
      <Header back={true}>
        <ThemedText size="F18" fontFamily="semiBold">
          Help
        </ThemedText>
      </Header>
      <Content scroll />
    </>
  );
});

export default HelpScreen;
