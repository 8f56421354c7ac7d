import { MdCheckCircle, MdEmail, MdFavorite, MdGavel, MdPrivacyTip, MdVpnLock, MdWeb } from 'react-icons/md';
import { Content } from '../../../components/Content';
import { Header, HeaderTitle } from '../../../components/Header';
import { LinkButton, SectionTitle } from '../../../components/LinkButton';
import { ThemedText } from '../../../components/ThemedText';
import AppSettings from '../../../services/settings';
import { IconSize, Spacing, palette, useTheme } from '../../../theme';

const FEATURES = [
  'Military-grade encryption',
  'No-logs policy',
  'Global server network',
  '24/7 customer support',
  'Multi-platform support',
  'Kill switch protection',
];

export function AboutScreen() {
  const { colors } = useTheme();
  const site = AppSettings.websiteUrl;
  return (
    <>
      <Header back={true}>
        <HeaderTitle>About</HeaderTitle>
      </Header>
      <Content scroll>
        <div
          style={{
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            textAlign: 'center',
            gap: Spacing.X4,
          }}
        >
          <MdVpnLock size={64} color={colors.primary} />
          <ThemedText size="F28" fontFamily="bold">
            Kalmir
          </ThemedText>
          <ThemedText color="textSecondary">Secure, Fast, Private</ThemedText>
          <ThemedText color="textSecondary" data-testid="about-version">
            Version {AppSettings.version}
          </ThemedText>
          <ThemedText style={{ marginTop: Spacing.X8 }}>
            Kalmir is a premium VPN service designed to protect your privacy and secure your internet connection. With
            servers worldwide and military-grade encryption, we ensure your online activities remain private and secure.
          </ThemedText>
        </div>
        <SectionTitle>Key Features</SectionTitle>
        {FEATURES.map((feature) => (
          <div
            key={feature}
            style={{
              display: 'flex',
              flexDirection: 'row',
              alignItems: 'center',
              gap: Spacing.X6,
              marginBottom: Spacing.X4,
            }}
          >
            <MdCheckCircle size={IconSize.X5} color={colors.primary} />
            <ThemedText>{feature}</ThemedText>
          </div>
        ))}
        <SectionTitle>Legal & Information</SectionTitle>
        <LinkButton
          icon={MdGavel}
          title="Terms of Service"
          subtitle="Read our terms and conditions"
          url={`${site}/terms`}
        />
        <LinkButton
          icon={MdPrivacyTip}
          title="Privacy Policy"
          subtitle="Learn how we protect your data"
          url={`${site}/privacy`}
        />
        <LinkButton icon={MdWeb} title="Visit Website" subtitle="Learn more about our service" url={site} />
        <LinkButton icon={MdEmail} title="Contact Us" subtitle="Get in touch with our team" url={`${site}/contact`} />
        <ThemedText color="textTertiary" style={{ display: 'block', textAlign: 'center', marginTop: Spacing.X12 }}>
          {/* The heart is drawn, not a glyph: a machine without an emoji font would show a
              box. Read out, it is still the emoji. */}
          Made with{' '}
          <span role="img" aria-label={'\u2764\uFE0F'} style={{ display: 'inline-flex', verticalAlign: '-0.15em' }}>
            <MdFavorite size="1.15em" color={palette.lightRed} aria-hidden />
          </span>{' '}
          for your privacy
        </ThemedText>
      </Content>
    </>
  );
}

export default AboutScreen;
