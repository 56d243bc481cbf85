/** A parameter object that lacks the field posX. */
public class PadesParamsWithoutPosX {
    public int signatureType;
    public int signaturePage;
    public float posY, width, height;
    public String pdfSignLocation = "";
    public String pdfSignerName = "";
    public String pdfSignReason = "";
    public String description = "";
    public String signatureImageB64 = "";
    public String backgroundImageB64 = "";
}
