import { observer } from 'mobx-react-lite';
import { Content } from '../../../components/Content';
import { Header } from '../../../components/Header';
import { ThemedText } from '../../../components/ThemedText';

// Frame only: the about page fills it.
export const AboutScreen = observer(function AboutScreen() {
  return (
    <>
      <Header back={true}>
        <ThemedText size="F18" fontFamily="semiBold">
          About
        </ThemedText>
      </Header>
      <Content scroll />
    </>
  );
});

export default AboutScreen;
