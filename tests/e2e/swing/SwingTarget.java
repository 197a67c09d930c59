// A Swing window with one text area, for the end-to-end tests: it prints the area's text on every
// change, so a test sees what a paste typed into it and in which order. AWT keeps the keyboard focus
// on a child window of its own ("FocusProxy", with a WM_CLASS of its own), not on the frame that the
// window manager calls active.
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import javax.swing.JFrame;
import javax.swing.JTextArea;
import javax.swing.SwingUtilities;
import javax.swing.event.DocumentEvent;
import javax.swing.event.DocumentListener;

public class SwingTarget {
  public static void main(String[] args) {
    String title = args.length > 0 ? args[0] : "Swing target";
    SwingUtilities.invokeLater(() -> {
      JFrame frame = new JFrame(title);
      JTextArea area = new JTextArea(5, 40);
      area.getDocument().addDocumentListener(new DocumentListener() {
        private void print() {
          // One line per change; the text's own line ends written as \n.
          System.out.println("text: " + area.getText().replace("\\", "\\\\").replace("\n", "\\n"));
          System.out.flush();
        }
        public void insertUpdate(DocumentEvent e) { print(); }
        public void removeUpdate(DocumentEvent e) { print(); }
        public void changedUpdate(DocumentEvent e) {}
      });
      frame.add(area);
      frame.addWindowListener(new WindowAdapter() {
        @Override public void windowActivated(WindowEvent e) {
          area.requestFocusInWindow();
          System.out.println("focused");
          System.out.flush();
        }
      });
      frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
      frame.pack();
      frame.setVisible(true);
    });
  }
}
