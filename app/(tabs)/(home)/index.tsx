import { observer } from 'mobx-react-lite';
import { Content } from '../../../components/Content';
import { GradientBackground } from '../../../components/GradientBackground';
import { Logo } from '../../../components/Logo';
import { Spacing } from '../../../theme';

// Frame only: the power switch, location choice and speed fill it.
export const HomeScreen = observer(function HomeScreen() {
  return (
    <GradientBackground>
      <div style={{ display: 'flex', justifyContent: 'center', paddingTop: Spacing.X16 }}>
        <Logo width={160} />
      </div>
      <Content />
    </GradientBackground>
  );
});

export default HomeScreen;
