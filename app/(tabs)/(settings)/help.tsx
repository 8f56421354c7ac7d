import { MdChevronRight, MdHelpOutline, MdSupportAgent, MdWeb } from 'react-icons/md';
import { Content } from '../../../components/Content';
import { Header, HeaderTitle } from '../../../components/Header';
import { LinkButton, SectionTitle } from '../../../components/LinkButton';
import { ThemedText } from '../../../components/ThemedText';
import AppSettings from '../../../services/settings';
import { Spacing, useTheme } from '../../../theme';

interface FaqEntry {
  question: string;
  answer: string;
  expandedAnswer?: string;
}

const FAQ: FaqEntry[] = [
  {
    question: 'How do I connect to the VPN?',
    answer: 'Tap the Connect button on the home screen. The app will automatically select the best server for you.',
    expandedAnswer:
      'If connection fails, try selecting a different server from the server list or check your internet connection.',
  },
  {
    question: "Why can't I connect to certain websites?",
    answer: 'Some websites may block VPN traffic. Try switching to a different server location.',
    expandedAnswer: 'If the issue persists, you can contact our support team for assistance with specific websites.',
  },
  {
    question: 'Is my data secure?',
    answer: 'Yes, we use military-grade encryption and maintain a strict no-logs policy to protect your privacy.',
    expandedAnswer: 'We use WireGuard protocol with modern encryption. Your browsing data is never stored or tracked.',
  },
  {
    question: 'How do I update the app?',
    answer: 'The app will automatically check for updates. You can also manually check in Settings.',
    expandedAnswer:
      'Updates include security improvements, new features, and bug fixes. We recommend keeping the app updated.',
  },
];

export function HelpScreen() {
  const { colors } = useTheme();
  const site = AppSettings.websiteUrl;
  return (
    <>
      <Header back={true}>
        <HeaderTitle>Help Center</HeaderTitle>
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
          <MdHelpOutline size={48} color={colors.primary} />
          <ThemedText size="F20" fontFamily="bold">
            How can we help?
          </ThemedText>
          <ThemedText color="textSecondary">Find answers to common questions below</ThemedText>
        </div>
        <SectionTitle>Frequently Asked Questions</SectionTitle>
        {FAQ.map((entry) => (
          <div
            key={entry.question}
            style={{
              background: colors.backgroundSecondary,
              borderRadius: Spacing.X6,
              padding: Spacing.X8,
              marginBottom: Spacing.X6,
              display: 'flex',
              flexDirection: 'column',
              gap: Spacing.X4,
            }}
          >
            <ThemedText fontFamily="bold">{entry.question}</ThemedText>
            <ThemedText color="textSecondary">{entry.answer}</ThemedText>
            {entry.expandedAnswer && (
              <ThemedText color="textTertiary" style={{ fontStyle: 'italic' }}>
                {entry.expandedAnswer}
              </ThemedText>
            )}
          </div>
        ))}
        <SectionTitle>Still need help?</SectionTitle>
        <LinkButton
          icon={MdSupportAgent}
          title="Contact Support"
          subtitle="Get personalized help from our team"
          url={`${site}/support`}
          rightIcon={MdChevronRight}
        />
        <LinkButton
          icon={MdWeb}
          title="Visit Help Center"
          subtitle="Browse our complete help documentation"
          url={`${site}/help`}
        />
      </Content>
    </>
  );
}

export default HelpScreen;
